// The built h264pipe against Debian's ffmpeg and ffprobe.
#include "child.hpp"
#include "stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

// Every test process runs with its own HOME and TMUX_TMPDIR.
class TempHomeEnvironment : public testing::Environment {
public:
    // Made here and not on registration, so the directory exists only around the tests that run.
    void SetUp() override { home_ = std::make_unique<childio::TempHome>(); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<childio::TempHome> home_;
};
// Initialising this variable registers the environment before main starts the tests. GoogleTest
// takes ownership of the object, so it is not deleted here.
const auto* const tempHome = testing::AddGlobalTestEnvironment(new TempHomeEnvironment);

Bytes bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// The helper's input is one text line with the sizes and rate, followed directly by the raw
// frames.
Bytes concat(const std::string& header, const Bytes& frames)
{
    Bytes in = bytesOf(header);
    in.insert(in.end(), frames.begin(), frames.end());
    return in;
}

childio::Result h264pipe(const Bytes& input) { return childio::run({H264PIPE_BIN}, input); }

// Frames of ffmpeg's testsrc2 pattern as BGRA.
Bytes testPattern(int W, int H, int frames)
{
    std::string size = std::to_string(W) + "x" + std::to_string(H);
    childio::Result r = childio::run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                      "testsrc2=size=" + size + ":rate=20", "-frames:v", std::to_string(frames),
                                      "-pix_fmt", "bgra", "-f", "rawvideo", "pipe:1"},
                                     {});
    EXPECT_EQ(r.exit.code, 0) << r.err;
    // BGRA takes 4 bytes per pixel: 100 frames of 640 x 480 are 122,880,000 bytes. A short pattern
    // would otherwise show up later as a wrong record count.
    EXPECT_EQ(r.out.size(), size_t(W) * H * 4 * frames);
    return r.out;
}

// A smooth picture whose channels run in different directions, moving a little per frame.
Bytes gradient(int W, int H, int frames)
{
    // Blue grows with x, green with y, and red falls along both and by one per frame, so swapped
    // channels or flipped rows change the picture clearly. Red stays at 121 or more before the
    // frame number is taken off; with the 50 frames used at most here it cannot wrap below zero.
    Bytes out;
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                out.insert(out.end(), {uint8_t(40 + 160 * x / W), uint8_t(40 + 160 * y / H),
                                       uint8_t(200 - 80 * (x + y) / (W + H) - f), 0xFF});
    return out;
}

// The decoded BGRA pictures of an H.264 elementary stream.
Bytes decode(const Bytes& es)
{
    childio::Result r = childio::run(
        {"ffmpeg", "-v", "error", "-f", "h264", "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", "bgra", "pipe:1"}, es);
    EXPECT_EQ(r.exit.code, 0) << r.err;
    return r.out;
}

// ffprobe's key=value lines for the stream and each frame.
std::multimap<std::string, std::string> probe(const Bytes& es)
{
    // -count_frames makes ffprobe decode the whole stream, which is what fills nb_read_frames.
    // Without section wrappers the output is flat: stream keys appear once and pict_type once per
    // frame, hence the multimap.
    childio::Result r = childio::run({"ffprobe", "-v", "error", "-f", "h264", "-i", "pipe:0", "-count_frames",
                                      "-show_entries",
                                      "stream=codec_name,profile,width,height,nb_read_frames,has_b_frames:frame=pict_type",
                                      "-of", "default=noprint_wrappers=1"},
                                     es);
    EXPECT_EQ(r.exit.code, 0) << r.err;
    std::multimap<std::string, std::string> entries;
    std::istringstream lines(std::string(r.out.begin(), r.out.end()));
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            entries.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return entries;
}

std::vector<stream::Record> recordsOf(const childio::Result& r)
{
    EXPECT_FALSE(r.exit.signaled);
    EXPECT_EQ(r.exit.code, 0) << r.err;
    // A failed parse is reported and gives an empty list, so callers can go on without touching an
    // empty optional.
    std::optional<std::vector<stream::Record>> records = stream::parseRecords(r.out);
    EXPECT_TRUE(records) << "record lengths do not cover the output";
    return records.value_or(std::vector<stream::Record>{});
}

// Indices (among frame records) of the key frames.
std::vector<int> keyFrames(const std::vector<stream::Record>& records)
{
    // Parameter sets (type 1) do not advance the index, so it equals the frame number. Records of
    // types 1, 2, another, 2 give the keys 0 and 2.
    std::vector<int> keys;
    int index = 0;
    for (const stream::Record& r : records) {
        if (r.type == 2)
            keys.push_back(index);
        if (r.type != 1)
            ++index;
    }
    return keys;
}

// Compares frame by frame when the decoded picture may be larger than the source. For 33 x 17
// decoded as 34 x 18, a source frame takes 2,244 bytes and a decoded one 2,448, so each side
// advances by its own frame size.
double psnr(const Bytes& source, const Bytes& decoded, int W, int H, int decodedW, int decodedH)
{
    size_t frames = source.size() / (size_t(W) * H * 4);
    EXPECT_EQ(decoded.size(), frames * decodedW * decodedH * 4);
    stream::PictureError error;
    // A size mismatch above is reported but does not stop the test, so the second condition keeps
    // a short decode from being read past its end.
    for (size_t f = 0; f < frames && (f + 1) * decodedW * decodedH * 4 <= decoded.size(); ++f)
        error.add(source.data() + f * W * H * 4, decoded.data() + f * decodedW * decodedH * 4, W, H, decodedW);
    return error.psnr();
}

// 100 frames of testsrc2 at 640 x 480 and 20 frames per second, encoded once for the suite.
class TestPattern : public testing::Test {
protected:
    // Held by pointers so that the large buffers are built just before the first test of the suite
    // and freed after the last. The tests share them and must only read them.
    static void SetUpTestSuite()
    {
        source = new Bytes(testPattern(640, 480, 100));
        records = new std::vector<stream::Record>(recordsOf(h264pipe(concat("640 480 20\n", *source))));
        es = new Bytes(stream::elementaryStream(*records));
    }
    static void TearDownTestSuite()
    {
        delete source;
        delete records;
        delete es;
    }
    static inline Bytes* source = nullptr;
    static inline std::vector<stream::Record>* records = nullptr;
    static inline Bytes* es = nullptr;
};

TEST_F(TestPattern, RecordsOpenWithTheParameterSetsThenFrames)
{
    // One record of parameter sets and one for each of the 100 frames.
    ASSERT_EQ(records->size(), 101u);
    EXPECT_EQ((*records)[0].type, 1);
    // In H.264, NAL unit type 7 is a sequence parameter set and 8 a picture parameter set.
    EXPECT_EQ(stream::nalTypes((*records)[0].payload), (std::vector<int>{7, 8}));
    EXPECT_EQ((*records)[1].type, 2);
    // Four seconds at 20 frames per second are 80 frames, so 100 frames hold key frames at 0 and
    // 80 only.
    EXPECT_EQ(keyFrames(*records), (std::vector<int>{0, 80}));
    for (size_t i = 1; i < records->size(); ++i) {
        const stream::Record& r = (*records)[i];
        EXPECT_NE(r.type, 1) << i;
        std::optional<std::vector<int>> types = stream::nalTypes(r.payload);
        ASSERT_TRUE(types) << "record " << i << " is not in 4-byte Annex-B form";
        // Type 5 is a slice of an IDR picture, type 1 a slice of any other picture. Parameter sets
        // repeated inside a key frame's record would fail here.
        for (int t : *types)
            EXPECT_EQ(t, r.type == 2 ? 5 : 1) << "record " << i;  // only slices of its kind
    }
}

TEST_F(TestPattern, ProbesAsBaselineWithoutBFrames)
{
    std::multimap<std::string, std::string> p = probe(*es);
    // Gives "?" for a key that is absent or appears more than once, so either case fails the
    // comparison instead of picking one value at random.
    auto one = [&](const std::string& key) { return p.count(key) == 1 ? p.find(key)->second : "?"; };
    EXPECT_EQ(one("codec_name"), "h264");
    EXPECT_TRUE(one("profile") == "Baseline" || one("profile") == "Constrained Baseline") << one("profile");
    EXPECT_EQ(one("width"), "640");
    EXPECT_EQ(one("height"), "480");
    EXPECT_EQ(one("nb_read_frames"), "100");
    EXPECT_EQ(one("has_b_frames"), "0");
    auto [first, last] = p.equal_range("pict_type");
    // The count matters for the next check too: none_of is also true for an empty range.
    EXPECT_EQ(std::distance(first, last), 100);
    EXPECT_TRUE(std::none_of(first, last, [](const auto& e) { return e.second == "B"; }));
}

TEST_F(TestPattern, DecodesBackCloseToTheSource)
{
    // Swapped channels, a wrong stride or flipped rows fall far below this.
    EXPECT_GE(psnr(*source, decode(*es), 640, 480, 640, 480), 30.0);
}

TEST(H264Pipe, KeyFramesComeEveryFourSeconds)
{
    Bytes frames;
    Bytes one = gradient(64, 48, 1);
    // The same picture 200 times leaves the encoder no scene change to react to, so the key frames
    // follow from the interval alone: 0, 80 and 160, with 240 past the end.
    for (int i = 0; i < 200; ++i)
        frames.insert(frames.end(), one.begin(), one.end());
    std::vector<stream::Record> records = recordsOf(h264pipe(concat("64 48 20\n", frames)));
    EXPECT_EQ(records.size(), 201u);
    EXPECT_EQ(keyFrames(records), (std::vector<int>{0, 80, 160}));
}

// Odd sizes are padded to the next even size; the picture itself comes back intact.
class OddSize : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(OddSize, IsPaddedToEven)
{
    auto [W, H] = GetParam();
    const int frames = 5;
    Bytes source = gradient(W, H, frames);
    std::string header = std::to_string(W) + " " + std::to_string(H) + " 20 2000000\n";
    std::vector<stream::Record> records = recordsOf(h264pipe(concat(header, source)));
    ASSERT_EQ(records.size(), size_t(frames) + 1);
    Bytes es = stream::elementaryStream(records);
    std::multimap<std::string, std::string> p = probe(es);
    // Adds 1 to odd sizes only: 33 x 17 becomes 34 x 18, and 64 stays 64.
    int evenW = W + (W & 1), evenH = H + (H & 1);
    EXPECT_EQ(p.find("width")->second, std::to_string(evenW));
    EXPECT_EQ(p.find("height")->second, std::to_string(evenH));
    // The source size goes in as the area to compare and the decoded width beside it, so the
    // padding column and row are not held against the source.
    EXPECT_GE(psnr(source, decode(es), W, H, evenW, evenH), 30.0);
}

// The smallest picture, both sides odd, and only the height odd.
INSTANTIATE_TEST_SUITE_P(Sizes, OddSize, testing::Values(std::pair{1, 1}, std::pair{33, 17}, std::pair{64, 17}));

struct BadInput {
    const char* name;
    std::string input;
    std::string err;

    // GoogleTest uses this to print a failing case by its name and not by its contents, one of
    // which runs to thousands of spaces.
    friend void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }
};

class Refuses : public testing::TestWithParam<BadInput> {};

// The error text must match exactly, and nothing may have been written to the output: a caller
// never gets part of a stream for a refused header.
TEST_P(Refuses, WithCodeTwo)
{
    childio::Result r = h264pipe(bytesOf(GetParam().input));
    EXPECT_FALSE(r.exit.signaled);
    EXPECT_EQ(r.exit.code, 2);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_TRUE(r.out.empty());
}

// No input at all ends with code 2 but without a message, unlike an empty line. The last case has
// valid sizes and is refused only for the length of its line. The names given by the function at
// the end become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Headers, Refuses,
    testing::Values(BadInput{"noInput", "", ""}, BadInput{"emptyLine", "\n", "bad header\n"},
                    BadInput{"zeroHeight", "640 0\n", "bad header\n"},
                    BadInput{"tooWide", "16385 480\n", "bad header\n"},
                    BadInput{"lineTooLong", "640 480" + std::string(5000, ' ') + "\n", "bad header\n"}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST(H264Pipe, DropsAHalfFrameAtTheEnd)
{
    Bytes frames = gradient(64, 48, 4);
    // A frame is 64 x 48 x 4 = 12,288 bytes; taking off 6,144 leaves three and a half. recordsOf
    // also expects exit code 0, so the leftover half is not an error.
    frames.resize(frames.size() - 64 * 48 * 2);
    std::vector<stream::Record> records = recordsOf(h264pipe(concat("64 48 20\n", frames)));
    EXPECT_EQ(records.size(), 4u);  // parameter sets and three frames
}

TEST(H264Pipe, WaitsOnNonBlockingStreams)
{
    // The header and some frames at once, the rest only after a pause, and a reader that pauses at
    // first: a helper that takes "no data yet" or "no room yet" for the end stops early.
    const int W = 320, H = 240, frames = 20;
    // Both parts are handed out as spans, so they have to outlive the run. The header goes in
    // front of the first part only.
    const Bytes first = concat(std::to_string(W) + " " + std::to_string(H) + " 20\n", gradient(W, H, frames / 2));
    const Bytes second = gradient(W, H, frames / 2);
    int piece = 0;
    childio::Feed feed = [&]() -> std::span<const uint8_t> {
        switch (piece++) {
        case 0:
            return first;
        case 1:
            // The feed is called from inside the poll loop, so this pause holds back reading as
            // well as writing. The input pipe stays open meanwhile, and the helper has to wait for
            // more.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return second;
        default:
            return {};
        }
    };
    Bytes out;
    childio::Sink sink = [&](std::span<const uint8_t> b) {
        // Only the first chunk is delayed. The output pipe holds a single page in this mode, so
        // the helper soon finds it full and must wait for room.
        if (out.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        out.insert(out.end(), b.begin(), b.end());
    };
    std::string err;
    childio::Exit exit = childio::run({H264PIPE_BIN}, feed, sink, &err, true);
    EXPECT_EQ(exit.code, 0) << err;
    std::optional<std::vector<stream::Record>> records = stream::parseRecords(out);
    ASSERT_TRUE(records);
    // 1 + 20 records: a frame lost at either pause would lower the count.
    EXPECT_EQ(records->size(), size_t(1 + frames));  // parameter sets and every frame
}

TEST(H264Pipe, EndsCleanlyWhenItsOutputIsClosed)
{
    Bytes frames = concat("64 48 20\n", gradient(64, 48, 50));
    // With a null sink the read end of the output is closed right after the start. The child
    // begins with SIGPIPE at its default, which would kill it on a write to the closed pipe, so
    // ending with code 0 means it deals with that case itself.
    childio::Exit exit = childio::run({H264PIPE_BIN}, childio::once(frames), nullptr);
    EXPECT_FALSE(exit.signaled) << "signal " << exit.code;
    EXPECT_EQ(exit.code, 0);
}

}  // namespace
