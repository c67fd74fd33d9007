// The complete command table: every command the front end can invoke, as data.
#pragma once

#include "app/command.h"

#include <span>
#include <vector>

namespace hvn {

// All 123 rows, in registration order.
std::span<const CommandRow> command_rows();

// The bodies that exist so far, gathered from every subsystem (defined by the shell). A row without a body answers as
// an unknown command.
std::vector<BodyEntry> command_bodies();

}  // namespace hvn
