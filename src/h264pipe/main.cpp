// h264pipe: see h264pipe.hpp for the streams. Exit codes: 0 at the end of input after the header (or
// when standard output is closed), 2 for no or a bad header, 3 when the encoder cannot be set up, 4
// when the frame buffers cannot be allocated.
#include "h264pipe.hpp"

#include <csignal>
#include <cstdio>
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
    if (encoder.open(*settings) != Encoder::Open::ok) {
        // The helper's fixed message for an encoder that cannot be set up, with the failing status.
        std::fprintf(stderr, "VTCompressionSessionCreate %d\n", encoder.status());
        return 3;
    }
    FrameReader frames(STDIN_FILENO, settings->W, settings->H);
    if (!frames.start())
        return 4;

    Output output{STDOUT_FILENO, encoder.parameterSets()};
    EncodedFrame frame;
    for (int64_t n = 1;; ++n) {
        const Picture* picture = frames.next();
        if (!picture) {
            // A partial last frame is dropped; frames still in the encoder are written.
            while (encoder.flush(frame)) {
                if (!output.callback(frame))
                    return 0;
            }
            return 0;
        }
        const bool encoded = encoder.encode(*picture, n, n == 1, frame);
        frames.release();
        if (encoded && !output.callback(frame))
            return 0;
    }
}
