// Reading h264pipe's output in tests and the benchmark: records, NAL units, and picture error.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace stream {

struct Record {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
};

// Splits records; no value unless their lengths account for every byte.
inline std::optional<std::vector<Record>> parseRecords(std::span<const uint8_t> bytes)
{
    std::vector<Record> records;
    size_t p = 0;
    while (p < bytes.size()) {
        if (bytes.size() - p < 5)
            return std::nullopt;
        size_t len = (size_t(bytes[p]) << 24) | (size_t(bytes[p + 1]) << 16) | (size_t(bytes[p + 2]) << 8) |
                     size_t(bytes[p + 3]);
        if (bytes.size() - p - 5 < len)
            return std::nullopt;
        const uint8_t* body = bytes.data() + p + 5;
        records.push_back({bytes[p + 4], {body, body + len}});
        p += 5 + len;
    }
    return records;
}

// The H.264 elementary stream that the records carry, in order.
inline std::vector<uint8_t> elementaryStream(const std::vector<Record>& records)
{
    std::vector<uint8_t> es;
    for (const Record& r : records)
        es.insert(es.end(), r.payload.begin(), r.payload.end());
    return es;
}

// NAL unit types of an Annex-B payload; no value unless it starts with a start code and every unit
// stands behind a 4-byte start code.
inline std::optional<std::vector<int>> nalTypes(std::span<const uint8_t> payload)
{
    std::vector<int> types;
    if (payload.size() < 5 || payload[0] || payload[1] || payload[2] || payload[3] != 1)
        return std::nullopt;
    for (size_t i = 2; i + 1 < payload.size(); ++i) {
        if (payload[i - 2] == 0 && payload[i - 1] == 0 && payload[i] == 1) {
            if (i < 3 || payload[i - 3] != 0)
                return std::nullopt;
            types.push_back(payload[i + 1] & 0x1f);
        }
    }
    return types;
}

// Mean squared error of the B, G and R bytes of W x H pictures; the decoded picture may be wider
// (decodedW) or taller than the source.
struct PictureError {
    double sum = 0;
    size_t count = 0;

    void add(const uint8_t* source, const uint8_t* decoded, int W, int H, int decodedW)
    {
        for (int y = 0; y < H; ++y) {
            const uint8_t* s = source + size_t(y) * W * 4;
            const uint8_t* d = decoded + size_t(y) * decodedW * 4;
            for (int x = 0; x < W * 4; ++x) {
                if (x % 4 == 3)
                    continue;
                double e = double(s[x]) - double(d[x]);
                sum += e * e;
            }
        }
        count += size_t(W) * H * 3;
    }

    double psnr() const { return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / sum); }
};

}  // namespace stream
