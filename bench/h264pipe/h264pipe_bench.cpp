// Encodes the same 1280 x 720 BGRA input with h264pipe and with ffmpeg's libx264 at the same settings
// (ultrafast, zerolatency, Baseline, same bit rate and key-frame interval), in the same run, and
// prints frames per second of both, their ratio, and the size and quality of both outputs. The limit,
// libx264 alone encoding the same frames already converted to I420 in memory (x264_bare), is measured
// in the same rounds, and so are the parts of h264pipe's work per frame: the pipe, the conversion and
// the encoding.
#include "child.hpp"
#include "stream.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int W = 1280, H = 720, FPS = 30, bitrate = 4000000;
constexpr int distinct = 60;  // frames of testsrc2 held in memory, repeated to make up the input
constexpr int frames = 300;
constexpr int rounds = 5;
constexpr size_t frameBytes = size_t(W) * H * 4;

Bytes source;

// The input: an optional header, then frames frames, frame i being source frame i % distinct.
childio::Feed input(const std::string& header)
{
    auto next = std::make_shared<int>(header.empty() ? 0 : -1);
    auto head = std::make_shared<std::string>(header);
    return [next, head]() -> std::span<const uint8_t> {
        int i = (*next)++;
        if (i < 0)
            return {reinterpret_cast<const uint8_t*>(head->data()), head->size()};
        if (i >= frames)
            return {};
        return {source.data() + size_t(i % distinct) * frameBytes, frameBytes};
    };
}

struct Run {
    double seconds = 0;
    Bytes out;
};

Run timed(const std::vector<std::string>& argv, const childio::Feed& feed)
{
    Run run;
    std::string err;
    auto start = std::chrono::steady_clock::now();
    childio::Exit exit = childio::run(argv, feed, [&](std::span<const uint8_t> c) {
        run.out.insert(run.out.end(), c.begin(), c.end());
    }, &err);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (exit.signaled || exit.code != 0) {
        std::fprintf(stderr, "%s failed (%d): %s\n", argv[0].c_str(), exit.code, err.c_str());
        std::exit(1);
    }
    return run;
}

Run runH264pipe()
{
    std::string header = std::to_string(W) + " " + std::to_string(H) + " " + std::to_string(FPS) + " " +
                         std::to_string(bitrate) + "\n";
    Run run = timed({H264PIPE_BIN}, input(header));
    auto records = stream::parseRecords(run.out);
    if (!records) {
        std::fprintf(stderr, "h264pipe: records do not cover its output\n");
        std::exit(1);
    }
    run.out = stream::elementaryStream(*records);
    return run;
}

// The frames through a pipe into a reader that only drains it.
Run runPipe() { return timed({"sh", "-c", "cat >/dev/null"}, input("")); }

// libx264 alone; seconds is its encoding time, convertMs its conversion time per frame on one thread.
Run runBare(double& convertMs)
{
    std::string header = std::to_string(W) + " " + std::to_string(H) + " " + std::to_string(FPS) + " " +
                         std::to_string(bitrate) + " " + std::to_string(frames) + "\n";
    Run run;
    std::string err;
    childio::Exit exit = childio::run({X264_BARE_BIN},
                                      [i = -1, header]() mutable -> std::span<const uint8_t> {
                                          int k = i++;
                                          if (k < 0)
                                              return {reinterpret_cast<const uint8_t*>(header.data()), header.size()};
                                          if (k > 0)
                                              return {};
                                          return source;
                                      },
                                      [&](std::span<const uint8_t> c) { run.out.insert(run.out.end(), c.begin(), c.end()); },
                                      &err);
    if (exit.signaled || exit.code != 0 || std::sscanf(err.c_str(), "encode %lf convert %lf", &run.seconds, &convertMs) != 2) {
        std::fprintf(stderr, "x264_bare failed (%d): %s\n", exit.code, err.c_str());
        std::exit(1);
    }
    return run;
}

Run runFfmpeg()
{
    std::string size = std::to_string(W) + "x" + std::to_string(H);
    return timed({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size, "-r",
                  std::to_string(FPS), "-i", "pipe:0", "-c:v", "libx264", "-preset", "ultrafast", "-tune",
                  "zerolatency", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-b:v",
                  std::to_string(bitrate / 1000) + "k", "-g", std::to_string(FPS * 4), "-f", "h264", "pipe:1"},
                 input(""));
}

// PSNR of the decoded stream against the input, over B, G and R.
double quality(const Bytes& es)
{
    stream::PictureError error;
    Bytes picture;
    int index = 0;
    childio::Exit exit = childio::run(
        {"ffmpeg", "-v", "error", "-f", "h264", "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", "bgra", "pipe:1"},
        childio::once(es), [&](std::span<const uint8_t> chunk) {
            while (!chunk.empty()) {
                size_t take = std::min(chunk.size(), frameBytes - picture.size());
                picture.insert(picture.end(), chunk.begin(), chunk.begin() + take);
                chunk = chunk.subspan(take);
                if (picture.size() == frameBytes) {
                    error.add(source.data() + size_t(index++ % distinct) * frameBytes, picture.data(), W, H, W);
                    picture.clear();
                }
            }
        });
    if (exit.signaled || exit.code != 0 || index != frames) {
        std::fprintf(stderr, "decoding gave %d of %d frames\n", index, frames);
        std::exit(1);
    }
    return error.psnr();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    childio::TempHome home;
    std::string size = std::to_string(W) + "x" + std::to_string(H);
    source = childio::run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                           "testsrc2=size=" + size + ":rate=" + std::to_string(FPS), "-frames:v",
                           std::to_string(distinct), "-pix_fmt", "bgra", "-f", "rawvideo", "pipe:1"},
                          {})
                 .out;
    if (source.size() != frameBytes * distinct) {
        std::fprintf(stderr, "cannot make the test pattern with ffmpeg\n");
        return 1;
    }

    std::vector<double> oursFps, theirsFps, bareFps, pipeMs, convertMs, vsFfmpeg, vsBare;
    Run ours, theirs, bare;
    for (int round = 0; round < rounds; ++round) {
        // Alternate the order, so that no program always meets a warm or a busy machine.
        double convert = 0;
        if (round % 2 == 0) {
            ours = runH264pipe();
            theirs = runFfmpeg();
            bare = runBare(convert);
        } else {
            bare = runBare(convert);
            theirs = runFfmpeg();
            ours = runH264pipe();
        }
        pipeMs.push_back(runPipe().seconds * 1000 / frames);
        convertMs.push_back(convert);
        oursFps.push_back(frames / ours.seconds);
        theirsFps.push_back(frames / theirs.seconds);
        bareFps.push_back(frames / bare.seconds);
        vsFfmpeg.push_back(theirs.seconds / ours.seconds);
        vsBare.push_back(ours.seconds / bare.seconds);
    }
    // The ratios are the medians of the rounds' own: a busy machine slows the runs of a round alike.
    const double ratioFfmpeg = median(vsFfmpeg), ratioBare = median(vsBare);
    const double a = median(oursFps), b = median(theirsFps), c = median(bareFps);
    std::printf("input: %d frames of %dx%d BGRA at %d fps, %d kbit/s, medians of %d rounds\n", frames, W, H, FPS,
                bitrate / 1000, rounds);
    std::printf("h264pipe:    %7.1f fps  %9zu bytes  PSNR %.2f dB\n", a, ours.out.size(), quality(ours.out));
    std::printf("ffmpeg:      %7.1f fps  %9zu bytes  PSNR %.2f dB\n", b, theirs.out.size(), quality(theirs.out));
    std::printf("x264 alone:  %7.1f fps  %9zu bytes  PSNR %.2f dB  (I420 frames already in memory)\n", c,
                bare.out.size(), quality(bare.out));
    std::printf("per frame: h264pipe %.2f ms = at best the longest of pipe %.2f ms, conversion %.2f ms (one thread), "
                "encoding %.2f ms\n",
                1000 / a, median(pipeMs), median(convertMs), 1000 / c);
    std::printf("ratio h264pipe/ffmpeg: %.2f (goal >= 1.3)\n", ratioFfmpeg);
    std::printf("time h264pipe/x264 alone: %.2f (goal <= 1.1)\n", ratioBare);
    std::printf("summary\th264pipe fps vs ffmpeg\t%.1f fps\t%.1f fps\t%.2f\t>= 1.3\n", a, b, ratioFfmpeg);
    std::printf("summary\th264pipe time vs x264 alone\t%.2f ms/frame\t%.2f ms/frame\t%.2f\t<= 1.1\n", 1000 / a,
                1000 / c, ratioBare);
    return 0;
}
