#include "h264pipe.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include <libyuv/convert.h>
extern "C" {
#include <x264.h>
}

namespace h264pipe {

void toI420(const uint8_t* bgra, int W, int H, uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v,
            int vStride)
{
    // libyuv's "ARGB" is B, G, R, A in memory, which is our input order.
    libyuv::ARGBToI420(bgra, W * 4, y, yStride, u, uStride, v, vStride, W, H);
    if (W & 1) {
        for (int row = 0; row < H; ++row)
            y[static_cast<size_t>(row) * yStride + W] = y[static_cast<size_t>(row) * yStride + W - 1];
    }
    if (H & 1)
        std::memcpy(y + static_cast<size_t>(H) * yStride, y + static_cast<size_t>(H - 1) * yStride, evenUp(W));
}

struct Encoder::State {
    x264_t* x264 = nullptr;
    x264_picture_t pic{};
    bool picAllocated = false;
    int W = 0;
    int H = 0;

    ~State()
    {
        if (picAllocated)
            x264_picture_clean(&pic);
        if (x264)
            x264_encoder_close(x264);
    }
};

Encoder::Encoder() : s_(std::make_unique<State>()) {}
Encoder::~Encoder() = default;

namespace {

// Average bit rate in kbit/s for the encoder, rounded, at least 1.
int kbps(int64_t bitrate)
{
    int64_t k = bitrate / 1000 + (bitrate % 1000 >= 500 ? 1 : 0);
    return static_cast<int>(std::clamp<int64_t>(k, 1, INT_MAX));
}

// Turns the length-prefixed units of one encoder output into out (Annex-B).
bool collect(int size, x264_nal_t* nals, int count, const x264_picture_t& picOut, EncodedFrame& out)
{
    out.data.clear();
    if (size <= 0 || count <= 0)
        return false;
    // Units of one output lie back to back in memory, each behind a 4-byte length.
    annexB({nals[0].p_payload, static_cast<size_t>(size)}, 4, out.data);
    out.key = picOut.b_keyframe != 0;
    return true;
}

}  // namespace

Encoder::Open Encoder::open(const Settings& settings)
{
    x264_param_t p;
    status_ = x264_param_default_preset(&p, "ultrafast", "zerolatency");
    if (status_ < 0)
        return Open::encoderFailed;
    p.i_log_level = X264_LOG_NONE;
    p.i_csp = X264_CSP_I420;
    p.i_width = evenUp(settings.W);
    p.i_height = evenUp(settings.H);
    p.i_fps_num = static_cast<uint32_t>(settings.FPS);
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = static_cast<uint32_t>(settings.FPS);
    p.i_keyint_max = settings.FPS * 4;
    p.b_repeat_headers = 0;  // parameter sets go out once, in their own record
    p.b_annexb = 0;          // 4-byte lengths, turned into 4-byte start codes by annexB
    p.vui.b_fullrange = 0;
    p.vui.i_colmatrix = 6;  // SMPTE 170M (BT.601), the matrix of toI420
    if (settings.bitrate > 0) {
        p.rc.i_rc_method = X264_RC_ABR;
        p.rc.i_bitrate = kbps(settings.bitrate);
    }
    status_ = x264_param_apply_profile(&p, "baseline");
    if (status_ < 0)
        return Open::encoderFailed;
    s_->x264 = x264_encoder_open(&p);
    if (!s_->x264) {
        status_ = -1;
        return Open::encoderFailed;
    }

    x264_nal_t* nals = nullptr;
    int count = 0;
    status_ = x264_encoder_headers(s_->x264, &nals, &count);
    if (status_ < 0)
        return Open::encoderFailed;
    status_ = 0;
    parameterSets_.clear();
    for (int i = 0; i < count; ++i) {
        if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS)
            annexB({nals[i].p_payload, static_cast<size_t>(nals[i].i_payload)}, 4, parameterSets_);
    }

    if (x264_picture_alloc(&s_->pic, X264_CSP_I420, p.i_width, p.i_height) < 0)
        return Open::buffersFailed;
    s_->picAllocated = true;
    s_->W = settings.W;
    s_->H = settings.H;
    return Open::ok;
}

bool Encoder::encode(const uint8_t* bgra, int64_t pts, bool forceKey, EncodedFrame& out)
{
    x264_image_t& img = s_->pic.img;
    toI420(bgra, s_->W, s_->H, img.plane[0], img.i_stride[0], img.plane[1], img.i_stride[1], img.plane[2],
           img.i_stride[2]);
    s_->pic.i_pts = pts;
    s_->pic.i_type = forceKey ? X264_TYPE_IDR : X264_TYPE_AUTO;
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t picOut;
    int size = x264_encoder_encode(s_->x264, &nals, &count, &s_->pic, &picOut);
    return collect(size, nals, count, picOut, out);
}

bool Encoder::flush(EncodedFrame& out)
{
    while (x264_encoder_delayed_frames(s_->x264) > 0) {
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t picOut;
        int size = x264_encoder_encode(s_->x264, &nals, &count, nullptr, &picOut);
        if (size < 0)
            return false;
        if (collect(size, nals, count, picOut, out))
            return true;
    }
    return false;
}

}  // namespace h264pipe
