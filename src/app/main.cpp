#include "app/run.h"

int main(int argc, char** argv) { return hvn::run(argc, argv); }
