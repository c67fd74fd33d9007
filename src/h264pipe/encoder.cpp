#include "h264pipe.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include <libyuv/convert.h>
extern "C" {
#include <x264.h>
}

namespace h264pipe {

void toI420Rows(const uint8_t* bgra, int W, int H, int row0, int rows, uint8_t* y, int yStride, uint8_t* u,
                int uStride, uint8_t* v, int vStride)
{
    // Row pairs share their chroma samples, so a band starting at an even row converts on its own.
    uint8_t* y0 = y + static_cast<size_t>(row0) * yStride;
    // libyuv's "ARGB" is B, G, R, A in memory, which is our input order.
    libyuv::ARGBToI420(bgra, W * 4, y0, yStride, u + static_cast<size_t>(row0 / 2) * uStride, uStride,
                       v + static_cast<size_t>(row0 / 2) * vStride, vStride, W, rows);
    if (W & 1) {
        for (int row = 0; row < rows; ++row)
            y0[static_cast<size_t>(row) * yStride + W] = y0[static_cast<size_t>(row) * yStride + W - 1];
    }
    if ((H & 1) && row0 + rows == H)
        std::memcpy(y + static_cast<size_t>(H) * yStride, y + static_cast<size_t>(H - 1) * yStride, evenUp(W));
}

void toI420(const uint8_t* bgra, int W, int H, uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v,
            int vStride)
{
    toI420Rows(bgra, W, H, 0, H, y, yStride, u, uStride, v, vStride);
}

bool Picture::allocate(int W, int H)
{
    const size_t w = static_cast<size_t>(evenUp(W)), h = static_cast<size_t>(evenUp(H));
    bytes.reset(new (std::nothrow) uint8_t[w * h * 3 / 2]);
    if (!bytes)
        return false;
    plane[0] = bytes.get();
    plane[1] = plane[0] + w * h;
    plane[2] = plane[1] + w * h / 4;
    stride[0] = static_cast<int>(w);
    stride[1] = stride[2] = static_cast<int>(w / 2);
    return true;
}

struct Encoder::State {
    x264_t* x264 = nullptr;
    x264_picture_t pic{};

    ~State()
    {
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

    // The picture only points at the caller's planes (the encoder copies a frame in when it takes it).
    x264_picture_init(&s_->pic);
    s_->pic.img.i_csp = X264_CSP_I420;
    s_->pic.img.i_plane = 3;
    return Open::ok;
}

bool Encoder::encode(const Picture& picture, int64_t pts, bool forceKey, EncodedFrame& out)
{
    x264_image_t& img = s_->pic.img;
    for (int i = 0; i < 3; ++i) {
        img.plane[i] = picture.plane[i];
        img.i_stride[i] = picture.stride[i];
    }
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
