// h264pipe: see h264pipe.hpp for the streams. Exit codes: 0 at the end of input after the header (or
// when standard output is closed), 2 for no or a bad header, 3 when the encoder cannot be set up, 4
// when the frame buffers cannot be allocated.
#include "h264pipe.hpp"

#include <csignal>
#include <cstdio>
#include <new>
#include <unistd.h>

using namespace h264pipe;

int main()
{
    // A reader that goes away ends us through a failing write, not through the signal.
    std::signal(SIGPIPE, SIG_IGN);

    std::optional<std::string> line = readLine(STDIN_FILENO);
    if (!line)
        return 2;
    std::optional<Settings> settings = parseHeader(*line);
    if (!settings) {
        std::fputs("bad header\n", stderr);
        return 2;
    }

    Encoder encoder;
    switch (encoder.open(*settings)) {
    case Encoder::Open::ok:
        break;
    case Encoder::Open::encoderFailed:
        // The helper's fixed message for an encoder that cannot be set up, with the failing status.
        std::fprintf(stderr, "VTCompressionSessionCreate %d\n", encoder.status());
        return 3;
    case Encoder::Open::buffersFailed:
        return 4;
    }

    const size_t frameBytes = settings->frameBytes();
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[frameBytes]);
    if (!raw)
        return 4;

    Output output{STDOUT_FILENO, encoder.parameterSets()};
    EncodedFrame frame;
    for (int64_t n = 1;; ++n) {
        if (!readFully(STDIN_FILENO, raw.get(), frameBytes)) {
            // A partial last frame is dropped; frames still in the encoder are written.
            while (encoder.flush(frame)) {
                if (!output.callback(frame))
                    return 0;
            }
            return 0;
        }
        if (encoder.encode(raw.get(), n, n == 1, frame) && !output.callback(frame))
            return 0;
    }
}
