/*
 * Checks three separate steps: length-prefixed H.264 units rewritten behind start codes, records
 * framed onto a file descriptor, and BGRA pixels turned into I420 planes. The tests that examine
 * written records run the writer against a pipe through capture, then compare the bytes directly
 * or split them again with stream::parseRecords. Solid colours are compared within a tolerance,
 * whereas the band test demands exactly the bytes of the whole-frame call.
 */
#include "h264pipe.hpp"
#include "stream.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <tuple>

using namespace h264pipe;

namespace {

using Bytes = std::vector<uint8_t>;

struct AnnexBCase {
    const char* name;
    Bytes sample;
    // Width in bytes of the big-endian length before each unit; with 0 nothing is converted.
    size_t prefixSize;
    Bytes expected;

    friend void PrintTo(const AnnexBCase& c, std::ostream* os) { *os << c.name; }
};

class AnnexB : public testing::TestWithParam<AnnexBCase> {};

TEST_P(AnnexB, PutsEachUnitBehindAStartCode)
{
    const AnnexBCase& c = GetParam();
    Bytes out = {0xEE};  // converted units are appended
    annexB(c.sample, c.prefixSize, out);
    Bytes expected = {0xEE};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, expected);
}

// A bad length ends the conversion but keeps the units before it. In zeroLengthStops the valid
// unit 0xBB after the zero length is dropped too; in overrunStops the length says 5 with one byte
// left.
INSTANTIATE_TEST_SUITE_P(
    Samples, AnnexB,
    testing::Values(
        AnnexBCase{"prefix4", {0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC}, 4,
                   {0, 0, 0, 1, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC}},
        AnnexBCase{"prefix2", {0, 2, 0xAA, 0xBB, 0, 1, 0xCC}, 2, {0, 0, 0, 1, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC}},
        AnnexBCase{"prefix1", {2, 0xAA, 0xBB, 1, 0xCC}, 1, {0, 0, 0, 1, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC}},
        AnnexBCase{"bigLength", [] {
                       // The length is 0x0100 = 256, so reading only the last prefix byte, or the
                       // bytes in reverse order, would give another size.
                       Bytes b = {0, 0, 1, 0};
                       b.resize(4 + 256, 0x55);
                       return b;
                   }(),
                   4, [] {
                       Bytes b = {0, 0, 0, 1};
                       b.resize(4 + 256, 0x55);
                       return b;
                   }()},
        AnnexBCase{"zeroLengthStops", {0, 0, 0, 1, 0xAA, 0, 0, 0, 0, 0, 0, 0, 1, 0xBB}, 4, {0, 0, 0, 1, 0xAA}},
        AnnexBCase{"overrunStops", {0, 0, 0, 1, 0xAA, 0, 0, 0, 5, 0xBB}, 4, {0, 0, 0, 1, 0xAA}},
        AnnexBCase{"shortTail", {0, 0, 0, 1, 0xAA, 0, 0}, 4, {0, 0, 0, 1, 0xAA}},
        AnnexBCase{"shorterThanPrefix", {0, 0}, 4, {}},
        AnnexBCase{"empty", {}, 4, {}},
        AnnexBCase{"noPrefix", {1, 0xAA}, 0, {}}),
    [](const testing::TestParamInfo<AnnexBCase>& info) { return std::string(info.param.name); });

// Everything written to the pipe's write end by fn.
template <typename Fn>
Bytes capture(Fn fn)
{
    int fd[2];
    EXPECT_EQ(pipe(fd), 0);
    // fn finishes before anything is read, so all it writes must fit in the pipe's buffer.
    fn(fd[1]);
    // The read loop sees end of input only when no write end is open.
    close(fd[1]);
    Bytes out;
    uint8_t buf[4096];
    ssize_t r;
    while ((r = read(fd[0], buf, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + r);
    close(fd[0]);
    return out;
}

TEST(Emit, WritesBigEndianLengthTypeAndPayload)
{
    Bytes payload(258, 0x42);
    Bytes out = capture([&](int fd) {
        EXPECT_TRUE(emit(fd, RecordType::key, payload));
        EXPECT_TRUE(emit(fd, RecordType::frame, {}));
    });
    // The payload's 258 bytes are 0x0102, hence 0, 0, 1, 2; the last 2 is the key type. The length
    // leaves out the five header bytes.
    Bytes expected = {0, 0, 1, 2, 2};
    expected.insert(expected.end(), payload.begin(), payload.end());
    // An empty payload still makes a whole record: length 0 and type 0 for a frame.
    expected.insert(expected.end(), {0, 0, 0, 0, 0});
    EXPECT_EQ(out, expected);
}

TEST(Output, SendsParameterSetsOnceBeforeTheFirstKeyFrame)
{
    Bytes out = capture([](int fd) {
        Output output{fd, {0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68}};
        // The second key frame is there to show that the parameter sets are not sent again.
        for (auto [key, byte] : {std::pair{true, 0x65}, {false, 0x41}, {true, 0x66}})
            EXPECT_TRUE(output.callback({key, {0, 0, 0, 1, static_cast<uint8_t>(byte)}}));
    });
    std::optional<std::vector<stream::Record>> records = stream::parseRecords(out);
    ASSERT_TRUE(records);
    std::vector<std::pair<int, Bytes>> got;
    for (const stream::Record& r : *records)
        got.push_back({r.type, r.payload});
    std::vector<std::pair<int, Bytes>> expected = {{1, {0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68}},
                                                   {2, {0, 0, 0, 1, 0x65}},
                                                   {0, {0, 0, 0, 1, 0x41}},
                                                   {2, {0, 0, 0, 1, 0x66}}};
    EXPECT_EQ(got, expected);
}

TEST(Output, ClosedReaderFailsTheWrite)
{
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    close(fd[0]);
    // Writing to a pipe without a reader raises SIGPIPE, which by default would end the whole test
    // program. Ignored, it lets write fail with an error that callback can report as false.
    sighandler_t old = signal(SIGPIPE, SIG_IGN);
    Output output{fd[1], {0, 0, 0, 1, 0x67}};
    EXPECT_FALSE(output.callback({true, {0, 0, 0, 1, 0x65}}));
    // Signal handling is shared by the process, so the earlier handler goes back for the tests
    // that follow.
    signal(SIGPIPE, old);
    close(fd[1]);
}

// Expected BT.601 limited-range values of solid colours, given in B, G, R order.
struct ColourCase {
    const char* name;
    uint8_t b, g, r;
    int y, u, v;

    friend void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }
};

class ToI420 : public testing::TestWithParam<ColourCase> {};

TEST_P(ToI420, TakesBlueGreenRedAlphaOrder)
{
    const ColourCase& c = GetParam();
    Bytes bgra;
    for (int i = 0; i < 4; ++i)
        bgra.insert(bgra.end(), {c.b, c.g, c.r, 0xFF});
    // In a 2 x 2 picture each pixel has its own Y, but all four share one U and one V.
    uint8_t y[4], u[1], v[1];
    toI420(bgra.data(), 2, 2, y, 2, u, 1, v, 1);
    // The tolerance leaves room for rounding, yet swapped channels still fail: red read as blue
    // would give a Y near 41, not 82.
    EXPECT_NEAR(y[0], c.y, 2);
    EXPECT_NEAR(y[3], c.y, 2);
    EXPECT_NEAR(u[0], c.u, 2);
    EXPECT_NEAR(v[0], c.v, 2);
}

INSTANTIATE_TEST_SUITE_P(Colours, ToI420,
                         testing::Values(ColourCase{"red", 0, 0, 255, 82, 90, 240},
                                         ColourCase{"blue", 255, 0, 0, 41, 240, 110},
                                         ColourCase{"white", 255, 255, 255, 235, 128, 128},
                                         ColourCase{"black", 0, 0, 0, 16, 128, 128}),
                         [](const testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

TEST(ToI420Padding, RepeatsTheLastColumnAndRow)
{
    // Both sides are odd, so the 4 x 4 luma plane has one column and one row with no source pixel.
    const int W = 3, H = 3;
    Bytes bgra;
    for (int row = 0; row < H; ++row)
        for (int col = 0; col < W; ++col) {
            // Gives nine different greys from 0 to 30 * 2 + 90 * 2 = 240, which still fits in a
            // byte.
            auto g = static_cast<uint8_t>(30 * col + 90 * row);
            bgra.insert(bgra.end(), {g, g, g, 0xFF});
        }
    Bytes y(4 * 4, 0), u(2 * 2, 0), v(2 * 2, 0);
    toI420(bgra.data(), W, H, y.data(), 4, u.data(), 2, v.data(), 2);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            // Index 3 falls back to 2, so the corner y[15] must equal y[10].
            int srcRow = std::min(row, H - 1), srcCol = std::min(col, W - 1);
            EXPECT_EQ(y[row * 4 + col], y[srcRow * 4 + srcCol]) << row << "," << col;
        }
    // A plane of one constant value would pass the loop above; these two lines rule that out.
    EXPECT_LT(y[0], y[2]);   // columns grow brighter
    EXPECT_LT(y[2], y[10]);  // rows grow brighter
    // Equal B, G and R carry no colour, so chroma sits at its midpoint, padding included.
    for (uint8_t c : u)
        EXPECT_NEAR(c, 128, 1);
}

// The reader converts a frame in bands of rows as they arrive: band by band, with an odd last band and an
// odd width, the planes are those of the whole frame at once.
TEST(ToI420Rows, BandByBandGivesTheWholeFrame)
{
    // Each band height is even, because one chroma row covers two picture rows and a pair must not
    // be split between calls.
    for (auto [W, H, band] : {std::tuple{33, 17, 4}, std::tuple{64, 70, 32}, std::tuple{7, 9, 2}}) {
        Bytes bgra(size_t(W) * H * 4);
        for (size_t i = 0; i < bgra.size(); ++i)
            bgra[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        const int w = evenUp(W), h = evenUp(H);
        // One full-size Y plane plus U and V at a quarter each. For 64 x 70, Y takes 4480 bytes, U
        // starts at 4480, V at 5600, and the total is 6720.
        Bytes whole(size_t(w) * h * 3 / 2, 0), bands(whole.size(), 0);
        auto planes = [&](Bytes& b) {
            return std::tuple{b.data(), b.data() + size_t(w) * h, b.data() + size_t(w) * h * 5 / 4};
        };
        auto [y0, u0, v0] = planes(whole);
        toI420(bgra.data(), W, H, y0, w, u0, w / 2, v0, w / 2);
        auto [y1, u1, v1] = planes(bands);
        // The source pointer moves to the band's first row, while the plane pointers stay at the
        // start and the row number places the output. With 17 rows in fours, the last call gets
        // row 16 and a count of 1.
        for (int row = 0; row < H; row += band)
            toI420Rows(bgra.data() + size_t(row) * W * 4, W, H, row, std::min(band, H - row), y1, w, u1, w / 2, v1,
                       w / 2);
        EXPECT_EQ(bands, whole) << W << "x" << H << " in bands of " << band;
    }
}

}  // namespace
