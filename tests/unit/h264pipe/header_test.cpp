/*
 * Checks how a header line becomes Settings and how that line is taken off a file descriptor. The
 * table feeds parseHeader directly, and a refused line ends its test before any setting is
 * compared. The readLine tests go through a real pipe, where the bytes left over show how far the
 * reader went. The last test joins the two: the overlong line that readLine hands back is one that
 * parseHeader refuses.
 */
#include "h264pipe.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace h264pipe;

namespace {

struct HeaderCase {
    std::string line;
    bool ok;
    int W = 0, H = 0, FPS = 0;
    int64_t bitrate = 0;

    friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << testing::PrintToString(c.line); }
};

class ParseHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(ParseHeader, GivesSettingsOrRefuses)
{
    const HeaderCase& c = GetParam();
    std::optional<Settings> s = parseHeader(c.line);
    // Must be an ASSERT: s is dereferenced below, so a missing value has to end the test here.
    ASSERT_EQ(s.has_value(), c.ok);
    if (!c.ok)
        return;
    EXPECT_EQ(s->W, c.W);
    EXPECT_EQ(s->H, c.H);
    EXPECT_EQ(s->FPS, c.FPS);
    EXPECT_EQ(s->bitrate, c.bitrate);
}

// Sizes out of range refuse the line, but FPS is clamped: 0 gives 1 and 5000 gives 1000. The
// padded rows bracket the length limit: 7 + 4089 = 4096 characters pass, 4097 do not.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseHeader,
    testing::Values(
        HeaderCase{"640 480", true, 640, 480, 20, 4000000},
        // The carriage return makes the last piece unreadable, so the bit rate keeps its default.
        HeaderCase{"640 480 30 2000000\r", true, 640, 480, 30, 4000000},
        HeaderCase{"640 480 0 1000000", true, 640, 480, 1, 1000000},
        HeaderCase{"a 640 480", true, 640, 480, 20, 4000000},
        HeaderCase{"  640   480  ", true, 640, 480, 20, 4000000},
        HeaderCase{"+640 480 25 -5 99", true, 640, 480, 25, -5},
        HeaderCase{"99999999999999999999 640 480", true, 640, 480, 20, 4000000},
        HeaderCase{"640 480 5000", true, 640, 480, 1000, 4000000},
        HeaderCase{"16384 16384", true, 16384, 16384, 20, 4000000},
        HeaderCase{"640 480" + std::string(4089, ' '), true, 640, 480, 20, 4000000},
        HeaderCase{"640 480" + std::string(4090, ' '), false},
        HeaderCase{"", false},
        HeaderCase{"640", false},
        HeaderCase{"640 0", false},
        HeaderCase{"0 480", false},
        HeaderCase{"-640 480", false},
        HeaderCase{"+-640 480", false},
        HeaderCase{"640\t480", false},
        HeaderCase{"16385 480", false},
        HeaderCase{"640 16385", false},
        HeaderCase{"9223372036854775807 9223372036854775807", false}));

// Feeds bytes through a pipe, reads the line, and returns it with what is left unread.
std::pair<std::optional<std::string>, std::string> readThroughPipe(const std::string& input)
{
    int fd[2];
    EXPECT_EQ(pipe(fd), 0);
    // Nothing reads yet, so the input must fit in the pipe's buffer or this would block; the
    // longest here is 5001 bytes.
    EXPECT_EQ(write(fd[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // With the write end still open, the reads below would wait instead of seeing end of input.
    close(fd[1]);
    std::optional<std::string> line = readLine(fd[0]);
    std::string rest;
    char buf[8192];
    ssize_t r;
    while ((r = read(fd[0], buf, sizeof buf)) > 0)
        rest.append(buf, static_cast<size_t>(r));
    close(fd[0]);
    return {line, rest};
}

TEST(ReadLine, StopsAtTheLineFeedAndLeavesTheFrames)
{
    auto [line, rest] = readThroughPipe("640 480\nFRAMEBYTES");
    EXPECT_EQ(line, "640 480");
    EXPECT_EQ(rest, "FRAMEBYTES");
}

TEST(ReadLine, EndOfInput)
{
    // No bytes give no value, while a lone line feed gives an empty line.
    EXPECT_EQ(readThroughPipe("").first, std::nullopt);
    EXPECT_EQ(readThroughPipe("\n").first, "");
    EXPECT_EQ(readThroughPipe("640 480").first, "640 480");
}

TEST(ReadLine, StopsOnceTheLineIsTooLong)
{
    auto [line, rest] = readThroughPipe(std::string(5000, '7') + "\n");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->size(), maxHeaderLine + 1);
    EXPECT_FALSE(parseHeader(*line));
    EXPECT_EQ(rest.size(), 5001 - (maxHeaderLine + 1));
}

}  // namespace
