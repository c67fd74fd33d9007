// The limit for h264pipe: libx264 alone, with h264pipe's settings, encoding frames that are already in
// memory as I420. Reads "W H FPS bitrate frames" and a line feed, then BGRA frames up to the end of input;
// converts them to I420 first (timed apart, on one thread), then encodes `frames` frames, frame i being
// input frame i % count. Writes the Annex-B stream on standard output and the times on standard error:
// "encode <seconds> convert <milliseconds per frame>".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <vector>

#include <libyuv/convert.h>
extern "C" {
#include <x264.h>
}

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main()
{
    int W = 0, H = 0, FPS = 0, frames = 0;
    long long bitrate = 0;
    if (std::scanf("%d %d %d %lld %d", &W, &H, &FPS, &bitrate, &frames) != 5 || std::getchar() != '\n' ||
        W <= 0 || H <= 0 || (W | H) & 1 || FPS <= 0 || frames <= 0)
        return 2;
    const size_t frameBytes = size_t(W) * H * 4, ySize = size_t(W) * H;
    std::vector<uint8_t> bgra(std::istreambuf_iterator<char>(std::cin), {});
    const size_t count = bgra.size() / frameBytes;
    if (count == 0)
        return 2;

    std::vector<std::vector<uint8_t>> i420(count, std::vector<uint8_t>(ySize * 3 / 2));
    auto t0 = Clock::now();
    for (size_t i = 0; i < count; ++i) {
        uint8_t* y = i420[i].data();
        libyuv::ARGBToI420(bgra.data() + i * frameBytes, W * 4, y, W, y + ySize, W / 2, y + ySize * 5 / 4, W / 2, W,
                           H);
    }
    const double convertMs = since(t0) * 1000 / double(count);

    // h264pipe's settings (src/h264pipe/encoder.cpp).
    x264_param_t p;
    if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0)
        return 3;
    p.i_log_level = X264_LOG_NONE;
    p.i_csp = X264_CSP_I420;
    p.i_width = W;
    p.i_height = H;
    p.i_fps_num = uint32_t(FPS);
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = uint32_t(FPS);
    p.i_keyint_max = FPS * 4;
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    p.vui.b_fullrange = 0;
    p.vui.i_colmatrix = 6;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = int((bitrate + 500) / 1000);
    if (x264_param_apply_profile(&p, "baseline") < 0)
        return 3;
    x264_t* x264 = x264_encoder_open(&p);
    if (!x264)
        return 3;

    std::vector<uint8_t> out;
    x264_picture_t pic;
    x264_picture_init(&pic);
    pic.img.i_csp = X264_CSP_I420;
    pic.img.i_plane = 3;
    x264_nal_t* nals = nullptr;
    int n = 0;
    x264_picture_t picOut;
    t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
        uint8_t* y = i420[size_t(i) % count].data();
        pic.img.plane[0] = y;
        pic.img.plane[1] = y + ySize;
        pic.img.plane[2] = y + ySize * 5 / 4;
        pic.img.i_stride[0] = W;
        pic.img.i_stride[1] = pic.img.i_stride[2] = W / 2;
        pic.i_pts = i + 1;
        pic.i_type = i == 0 ? X264_TYPE_IDR : X264_TYPE_AUTO;
        const int size = x264_encoder_encode(x264, &nals, &n, &pic, &picOut);
        if (size > 0)
            out.insert(out.end(), nals[0].p_payload, nals[0].p_payload + size);
    }
    while (x264_encoder_delayed_frames(x264) > 0) {
        const int size = x264_encoder_encode(x264, &nals, &n, nullptr, &picOut);
        if (size < 0)
            break;
        if (size > 0)
            out.insert(out.end(), nals[0].p_payload, nals[0].p_payload + size);
    }
    const double encodeS = since(t0);
    x264_encoder_close(x264);

    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "encode %.6f convert %.4f\n", encodeS, convertMs);
    return 0;
}
