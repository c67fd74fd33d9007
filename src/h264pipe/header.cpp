/*
 * Takes the text line off the front of the stream and turns it into checked settings. readLine
 * leaves the descriptor at the first frame byte, so it has to run before frames are read from it.
 * parseHeader then works on the text alone: the first two integers give the size, a third and
 * fourth are optional, and later ones have no effect.
 */
#include "h264pipe.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <poll.h>
#include <unistd.h>

namespace h264pipe {

std::optional<std::string> readLine(int fd)
{
    std::string line;
    bool any = false;
    // The line may grow to 4097 bytes, one more than parseHeader accepts, so an overlong line is
    // refused rather than cut to a valid one.
    while (line.size() <= maxHeaderLine) {
        char c;
        ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && retryable(fd, POLLIN))
            continue;
        if (r <= 0)
            break;
        any = true;
        if (c == '\n')
            return line;
        line.push_back(c);
    }
    if (!any)
        return std::nullopt;
    return line;
}

namespace {

// A signed decimal integer within 64 bits: an optional sign, then digits, nothing else.
std::optional<int64_t> parseInteger(std::string_view piece)
{
    bool plus = !piece.empty() && piece.front() == '+';
    if (plus)
        piece.remove_prefix(1);
    // from_chars takes no plus sign, hence the stripping above; without the second test "+-5"
    // would pass as -5.
    if (piece.empty() || (plus && piece.front() == '-'))
        return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<Settings> parseHeader(std::string_view line)
{
    if (line.size() > maxHeaderLine)
        return std::nullopt;
    std::vector<int64_t> parts;
    while (!line.empty()) {
        size_t space = line.find(' ');
        std::string_view piece = line.substr(0, space);
        // Dropped pieces leave no gap: "640  x 480 30" gives 640, 480, 30.
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (auto value = parseInteger(piece))
            parts.push_back(*value);
    }
    auto side = [](int64_t v) { return v > 0 && v <= maxSide; };
    if (parts.size() < 2 || !side(parts[0]) || !side(parts[1]))
        return std::nullopt;
    Settings s;
    s.W = static_cast<int>(parts[0]);
    s.H = static_cast<int>(parts[1]);
    if (parts.size() >= 3)
        s.FPS = static_cast<int>(std::clamp<int64_t>(parts[2], 1, maxFps));
    if (parts.size() >= 4)
        s.bitrate = parts[3];
    return s;
}

}  // namespace h264pipe
