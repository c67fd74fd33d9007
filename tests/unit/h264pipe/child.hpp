// Runs a program with piped standard streams: feeds its input, drains its output and error with poll,
// and reaps it by its own pid. Shared by the h264pipe tests and its benchmark.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace childio {

struct Exit {
    bool signaled = false;
    int code = -1;  // exit code, or the signal number when signaled
};

// Next piece of input; an empty span ends the input (standard input is closed).
using Feed = std::function<std::span<const uint8_t>()>;
// Receives standard output as it arrives. Without a sink, standard output is closed at once.
using Sink = std::function<void(std::span<const uint8_t>)>;

// Gives bytes once, then ends the input. The bytes must outlive the run.
Feed once(std::span<const uint8_t> bytes);

// Runs argv (looked up in PATH) with the environment HOME, TMUX_TMPDIR and PATH of this process and
// SIGPIPE at its default. Input that the child no longer reads is dropped. With nonBlocking the
// child's standard input and output are non-blocking, as a caller may hand them over, and its output
// pipe holds one page.
Exit run(const std::vector<std::string>& argv, const Feed& feed, const Sink& sink, std::string* err = nullptr,
         bool nonBlocking = false);

struct Result {
    Exit exit;
    std::vector<uint8_t> out;
    std::string err;
};

Result run(const std::vector<std::string>& argv, std::span<const uint8_t> input);

// A temporary directory made HOME and TMUX_TMPDIR of this process (and so of its children) while it
// lives; removed with its contents afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace childio
