// h264pipe: raw BGRA frames on standard input, length-prefixed typed H.264 records on standard output.
//
// Input: one header line "W H [FPS [bitrate]]", then frames of W * H * 4 bytes (rows top to bottom,
// pixels in B, G, R, A byte order, no row padding).
// Output: records of a 4-byte big-endian payload length, a type byte and the payload (Annex-B H.264).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace h264pipe {

inline constexpr uint8_t startCode[4] = {0, 0, 0, 1};

// Limits of the header. Anything beyond them is a bad header (sizes) or clamped (frame rate), so that
// no size computed from the header can overflow.
inline constexpr size_t maxHeaderLine = 4096;
inline constexpr int64_t maxSide = 16384;
inline constexpr int64_t maxFps = 1000;
inline constexpr int64_t defaultFps = 20;
inline constexpr int64_t defaultBitrate = 4000000;

enum class RecordType : uint8_t {
    frame = 0,   // an encoded frame that is not a key frame
    config = 1,  // the sequence and picture parameter sets, once, before the first key frame
    key = 2,     // an encoded key frame
};

struct Settings {
    int W = 0;
    int H = 0;
    int FPS = static_cast<int>(defaultFps);
    int64_t bitrate = defaultBitrate;  // bits per second; 0 or less leaves the encoder's own rate control

    size_t frameBytes() const { return static_cast<size_t>(W) * static_cast<size_t>(H) * 4; }
};

// Reads the header line from fd one byte per read (so no frame byte is consumed) and returns it without
// its line feed. No value when the input ends before any byte; the bytes read so far when it ends later.
// Stops after maxHeaderLine + 1 bytes without a line feed, which parseHeader then refuses.
std::optional<std::string> readLine(int fd);

// Parses the header line: pieces split at spaces, each a signed decimal integer or ignored.
// No value for a bad header: fewer than two numbers, a width or height not in 1..maxSide, or a line
// longer than maxHeaderLine.
std::optional<Settings> parseHeader(std::string_view line);

// Appends the NAL units of a sample whose units carry a big-endian length prefix of prefixSize bytes to
// out, each behind startCode. Stops at a zero length or at a unit that runs past the end; appends
// nothing for a prefix size outside 1..8.
void annexB(std::span<const uint8_t> sample, size_t prefixSize, std::vector<uint8_t>& out);

// After a failed read or write on fd: true when it may be repeated — it was interrupted, or fd is
// non-blocking and had no room or data, in which case this has waited until it does.
bool retryable(int fd, short events);

// Reads exactly n bytes unless the input ends or fails first (then false). A non-blocking fd is
// waited on, not taken for ended.
bool readFully(int fd, uint8_t* buf, size_t n);

// Writes all bytes, repeating short writes. False on a write error (a closed reader gives EPIPE, as
// long as SIGPIPE is ignored).
bool writeAll(int fd, const uint8_t* data, size_t n);

// Writes one record. False when the payload does not fit a 32-bit length or the write fails.
bool emit(int fd, RecordType type, std::span<const uint8_t> payload);

// One encoded frame in Annex-B form.
struct EncodedFrame {
    bool key = false;
    std::vector<uint8_t> data;
};

// Writes the records of the encoded frames in order: the parameter sets once, just before the first
// key frame, then each frame as a key or non-key record.
struct Output {
    int out = 1;
    std::vector<uint8_t> parameterSets;  // Annex-B, sequence then picture parameter set
    bool sentConfig = false;

    // False when standard output failed.
    bool callback(const EncodedFrame& frame);
};

// Converts a BGRA frame of W x H to I420 planes of the even size at least W x H; an odd last column or
// row is repeated into the padding. Chroma planes hold (W + 1) / 2 x (H + 1) / 2 samples.
// Limited range, BT.601 matrix (the colour description that Encoder writes into the stream).
void toI420(const uint8_t* bgra, int W, int H, uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v,
            int vStride);

// The same for the rows [row0, row0 + rows) of the frame, given in bgra (rows top to bottom): row0 must
// be even, and rows even unless the band ends the frame. Converting a frame band by band gives what
// converting it whole gives.
void toI420Rows(const uint8_t* bgra, int W, int H, int row0, int rows, uint8_t* y, int yStride, uint8_t* u,
                int uStride, uint8_t* v, int vStride);

inline int evenUp(int x) { return x + (x & 1); }

// One frame in I420 planes of the even size at least W x H, as the encoder takes it.
struct Picture {
    std::unique_ptr<uint8_t[]> bytes;
    uint8_t* plane[3] = {};
    int stride[3] = {};

    // False when the planes cannot be allocated.
    bool allocate(int W, int H);
};

// Reads frames from fd and converts them on a thread of its own, a few frames ahead of the encoder:
// while the encoder works on one frame the next ones come through the pipe, each converted in bands of
// rows while the band is still in the cache.
class FrameReader {
public:
    static constexpr int depth = 3;      // frames converted ahead
    static constexpr int bandRows = 32;  // rows read and converted at a time

    FrameReader(int fd, int W, int H);
    // The thread shares the buffers with the reader: a process that ends while the thread still waits for
    // input (its output was closed) frees nothing the thread uses.
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Allocates the buffers and starts reading. False when the buffers cannot be allocated.
    bool start();

    // The next frame, waiting for it; nullptr once the input has ended (or failed). A partial last frame
    // is dropped. The frame stays valid until release().
    const Picture* next();
    // Gives the frame of the last next() back for the reader to fill.
    void release();

private:
    struct Shared;
    std::shared_ptr<Shared> s_;
};

// Real-time Baseline H.264 encoder: no lookahead and no B-frames, so every frame in gives its frame out.
class Encoder {
public:
    enum class Open { ok, encoderFailed };

    Encoder();
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // On encoderFailed, status() holds the encoder's failing status (negative).
    Open open(const Settings& settings);
    int status() const { return status_; }

    // Annex-B sequence and picture parameter sets (without the encoder's own identification SEI).
    const std::vector<uint8_t>& parameterSets() const { return parameterSets_; }

    // Encodes one frame (planes of the even size at least W x H) with presentation time pts (in 1 / FPS).
    // True when a frame came out into out.
    bool encode(const Picture& picture, int64_t pts, bool forceKey, EncodedFrame& out);

    // Gives the next frame still held by the encoder; false when none is left.
    bool flush(EncodedFrame& out);

private:
    struct State;
    std::unique_ptr<State> s_;
    int status_ = 0;
    std::vector<uint8_t> parameterSets_;
};

}  // namespace h264pipe
