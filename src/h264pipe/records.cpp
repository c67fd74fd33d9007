/*
 * Moves whole buffers through descriptors that may take or give less than asked, and builds the
 * typed records on top of that. Output::callback goes through emit to writeAll, and both transfer
 * loops ask retryable whether a failed call may be repeated. annexB stands apart: it works in
 * memory and only appends to its output.
 */
#include "h264pipe.hpp"

#include <cerrno>
#include <limits>
#include <poll.h>
#include <unistd.h>

namespace h264pipe {

void annexB(std::span<const uint8_t> sample, size_t prefixSize, std::vector<uint8_t>& out)
{
    if (prefixSize < 1 || prefixSize > 8 || sample.size() < prefixSize)
        return;
    size_t p = 0;
    while (sample.size() - p >= prefixSize) {
        // With a 4-byte prefix, 00 00 01 02 gives L = 258.
        uint64_t L = 0;
        for (size_t i = 0; i < prefixSize; ++i)
            L = (L << 8) | sample[p + i];
        size_t rest = sample.size() - p - prefixSize;
        // Comparing L with the remainder, not adding it to p first, keeps a huge 8-byte length
        // from wrapping past the check.
        if (L == 0 || L > rest)
            break;
        out.insert(out.end(), std::begin(startCode), std::end(startCode));
        const uint8_t* unit = sample.data() + p + prefixSize;
        out.insert(out.end(), unit, unit + L);
        p += prefixSize + L;
    }
}

bool retryable(int fd, short events)
{
    // Relies on errno of the failed call, so nothing that may change it can come in between.
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    // Waiting here without a time limit spares the callers a busy loop.
    pollfd p{fd, events, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool readFully(int fd, uint8_t* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && retryable(fd, POLLIN))
            continue;
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const uint8_t* data, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && retryable(fd, POLLOUT))
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool emit(int fd, RecordType type, std::span<const uint8_t> payload)
{
    if (payload.size() > std::numeric_limits<uint32_t>::max())
        return false;
    auto len = static_cast<uint32_t>(payload.size());
    // A key frame of 258 bytes gets the head 00 00 01 02 02; the length leaves out the head
    // itself.
    const uint8_t head[5] = {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                             static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len),
                             static_cast<uint8_t>(type)};
    return writeAll(fd, head, sizeof head) && writeAll(fd, payload.data(), payload.size());
}

bool Output::callback(const EncodedFrame& frame)
{
    if (frame.key && !sentConfig && !parameterSets.empty()) {
        if (!emit(out, RecordType::config, parameterSets))
            return false;
        // Set after the write succeeded; with empty parameter sets it stays false and frames go
        // out without a config record.
        sentConfig = true;
    }
    return emit(out, frame.key ? RecordType::key : RecordType::frame, frame.data);
}

}  // namespace h264pipe
