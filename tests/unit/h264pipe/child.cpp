/*
 * Starts a child process with its three standard streams on pipes and serves them all from one
 * poll loop, so a child that fills its output while input is still being sent does not lock up
 * with the caller. The parent closes its copies of the child's ends right after the start, moves
 * data until its own three ends are closed, and only then waits for the exit status. The shorter
 * run collects everything in memory on top of this. A TempHome changes HOME and TMUX_TMPDIR of
 * this process, which are read at each start, so it must exist before the child is run.
 */
#include "child.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace childio {

namespace {

// Owns both ends of a pipe. An end of -1 is closed, so closeEnd may be called again and the
// destructor closes only what is left.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe()
    {
        // Close-on-exec keeps the parent's ends out of the child. A child holding the write end of
        // its own input would never see that input end.
        if (pipe2(fd, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
    }
    ~Pipe()
    {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int i)
    {
        if (fd[i] >= 0)
            ::close(fd[i]);
        fd[i] = -1;
    }
};

// A variable that is not set is left out, not passed as empty.
std::vector<std::string> environment()
{
    std::vector<std::string> env;
    for (const char* name : {"HOME", "TMUX_TMPDIR", "PATH"}) {
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

pid_t spawn(const std::vector<std::string>& argv, Pipe& in, Pipe& out, Pipe& err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so descriptors 0, 1 and 2 survive the
    // exec.
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t set;
    sigemptyset(&set);
    posix_spawnattr_setsigmask(&attr, &set);
    // The same set serves twice: empty as the signal mask, then with SIGPIPE as the signals to
    // reset. Ignored signals stay ignored across exec, so without the reset the child would
    // inherit the SIG_IGN set in run.
    sigaddset(&set, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &set);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // env holds only pointers into these strings, so they must live until posix_spawnp returns.
    std::vector<std::string> envStrings = environment();
    std::vector<char*> env;
    for (std::string& e : envStrings)
        env.push_back(e.data());
    env.push_back(nullptr);

    pid_t pid = -1;
    // The error comes back as the return value and not through errno; pid is meaningful only when
    // it is 0.
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

}  // namespace

Exit run(const std::vector<std::string>& argv, const Feed& feed, const Sink& sink, std::string* err,
         bool nonBlocking)
{
    // Writing to a child that has gone must give EPIPE here, not end the caller.
    std::signal(SIGPIPE, SIG_IGN);
    Pipe in, out, errPipe;
    if (nonBlocking) {
        // The flag belongs to the open pipe end, which the child's copy shares. The parent's ends
        // are separate and are not changed by it.
        fcntl(in.fd[0], F_SETFL, O_NONBLOCK);
        fcntl(out.fd[1], F_SETFL, O_NONBLOCK);
        fcntl(out.fd[1], F_SETPIPE_SZ, 4096);  // a reader that pauses soon leaves no room
    }
    pid_t pid = spawn(argv, in, out, errPipe);
    in.closeEnd(0);
    // While the parent kept this write end open, reading the output would never report its end and
    // the loop below would not finish.
    out.closeEnd(1);
    errPipe.closeEnd(1);
    if (!sink)
        out.closeEnd(0);
    // poll promises some room, not room for the whole piece. A blocking write could wait for the
    // child while the child waits for its output to be read.
    fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
    fcntl(in.fd[1], F_SETPIPE_SZ, 1 << 20);

    std::span<const uint8_t> pending = feed ? feed() : std::span<const uint8_t>();
    if (pending.empty())
        in.closeEnd(1);
    std::vector<uint8_t> buf(1 << 16);
    while (in.fd[1] >= 0 || out.fd[0] >= 0 || errPipe.fd[0] >= 0) {
        // poll ignores entries with a negative descriptor and leaves their revents at 0, so closed
        // ends drop out by themselves.
        pollfd fds[3] = {{in.fd[1], POLLOUT, 0}, {out.fd[0], POLLIN, 0}, {errPipe.fd[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // This also fires when the reader has gone; the write then fails with EPIPE and the input
        // is closed below.
        if (fds[0].revents) {
            ssize_t w = ::write(in.fd[1], pending.data(), pending.size());
            if (w > 0) {
                pending = pending.subspan(static_cast<size_t>(w));
                // The next piece is asked for only once the last one is fully written, so a feed
                // may reuse its memory between calls.
                if (pending.empty())
                    pending = feed();
                if (pending.empty())
                    in.closeEnd(1);
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                in.closeEnd(1);
            }
        }
        for (int i : {1, 2}) {
            if (!fds[i].revents)
                continue;
            // Read on a hang-up as well: data may still be in the pipe, and only a result of 0
            // marks its end.
            ssize_t r = ::read(fds[i].fd, buf.data(), buf.size());
            if (r < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (r <= 0) {
                (i == 1 ? out : errPipe).closeEnd(0);
            } else if (i == 1) {
                sink({buf.data(), static_cast<size_t>(r)});
            } else if (err) {
                // Without err the bytes are still read and dropped, so the child cannot get stuck
                // on a full error pipe.
                err->append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(r));
            }
        }
    }

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        return {true, WTERMSIG(status)};
    return {false, WEXITSTATUS(status)};
}

Feed once(std::span<const uint8_t> bytes)
{
    // The flag lives inside the returned function, hence mutable: the first call gives the bytes,
    // later ones an empty span.
    return [bytes, given = false]() mutable {
        if (given)
            return std::span<const uint8_t>();
        given = true;
        return bytes;
    };
}

Result run(const std::vector<std::string>& argv, std::span<const uint8_t> input)
{
    Result result;
    result.exit = run(argv, once(input), [&](std::span<const uint8_t> chunk) {
        result.out.insert(result.out.end(), chunk.begin(), chunk.end());
    }, &result.err);
    return result;
}

TempHome::TempHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "h264pipe-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable string.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    std::filesystem::create_directory(path_ + "/tmux");
    setenv("HOME", path_.c_str(), 1);
    setenv("TMUX_TMPDIR", (path_ + "/tmux").c_str(), 1);
}

TempHome::~TempHome()
{
    std::error_code ec;
    // With an error code given, a failed removal does not throw out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace childio
