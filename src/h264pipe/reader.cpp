#include "h264pipe.hpp"

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <thread>

namespace h264pipe {

// What the reading thread and the encoder share. The thread holds it too, so that a process ending
// while the thread still waits for input never frees what the thread may touch.
struct FrameReader::Shared {
    int fd = -1;
    int W = 0;
    int H = 0;
    Picture slots[depth];
    std::unique_ptr<uint8_t[]> band;  // bandRows rows of BGRA input

    std::mutex lock;
    std::condition_variable changed;
    uint64_t filled = 0;  // frames converted so far; frame k is in slots[k % depth]
    uint64_t taken = 0;   // frames handed back by the encoder
    bool ended = false;   // no frame follows the filled ones

    // Reads and converts one frame into slot; false when the input ends or fails first.
    bool fill(Picture& slot)
    {
        const size_t rowBytes = static_cast<size_t>(W) * 4;
        for (int row = 0; row < H; row += bandRows) {
            const int rows = std::min(bandRows, H - row);
            if (!readFully(fd, band.get(), rowBytes * static_cast<size_t>(rows)))
                return false;
            toI420Rows(band.get(), W, H, row, rows, slot.plane[0], slot.stride[0], slot.plane[1],
                       slot.stride[1], slot.plane[2], slot.stride[2]);
        }
        return true;
    }

    void run()
    {
        for (;;) {
            uint64_t next;
            {
                std::unique_lock hold(lock);
                changed.wait(hold, [&] { return filled - taken < depth; });
                next = filled;
            }
            const bool whole = fill(slots[next % depth]);
            std::lock_guard hold(lock);
            if (whole) {
                ++filled;
            } else {
                ended = true;
            }
            changed.notify_all();
            if (!whole)
                return;
        }
    }
};

FrameReader::FrameReader(int fd, int W, int H) : s_(std::make_shared<Shared>())
{
    s_->fd = fd;
    s_->W = W;
    s_->H = H;
}

FrameReader::~FrameReader() = default;

bool FrameReader::start()
{
    Shared& s = *s_;
    for (Picture& p : s.slots) {
        if (!p.allocate(s.W, s.H))
            return false;
    }
    s.band.reset(new (std::nothrow) uint8_t[static_cast<size_t>(s.W) * 4 * bandRows]);
    if (!s.band)
        return false;
    // A frame is megabytes: a larger pipe buffer lets the writer hand over more per wake-up. A stream that
    // is no pipe, or a limit below this size, leaves it as it is.
    constexpr int pipeBytes = 1 << 20;
    const int now = ::fcntl(s.fd, F_GETPIPE_SZ);
    if (now >= 0 && now < pipeBytes)
        (void)::fcntl(s.fd, F_SETPIPE_SZ, pipeBytes);
    std::thread([shared = s_] { shared->run(); }).detach();
    return true;
}

const Picture* FrameReader::next()
{
    Shared& s = *s_;
    std::unique_lock hold(s.lock);
    s.changed.wait(hold, [&] { return s.filled > s.taken || s.ended; });
    if (s.filled == s.taken)
        return nullptr;
    return &s.slots[s.taken % depth];
}

void FrameReader::release()
{
    Shared& s = *s_;
    std::lock_guard hold(s.lock);
    ++s.taken;
    s.changed.notify_all();
}

}  // namespace h264pipe
