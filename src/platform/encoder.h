#pragma once
// The MP4 encoder of a recording: H.264 video and AAC audio into one file.
//
// Input: video as uncompressed BGRA rows of the configured size, bottom-up
// (the first row of a buffer is the bottom row of the picture), 4 bytes per
// pixel, no padding, with a capture time in 100-ns ticks; audio as
// interleaved little-endian signed 16-bit PCM, 48,000 Hz stereo, without a
// time.
//
// Sample times: a video buffer's time is its timestamp minus the first
// video timestamp (the first frame is at 0); an audio buffer's time is the
// number of audio frames accepted before it x 10,000,000 / 48,000 ticks.
//
// Buffers are copied and queued to the encoder's own transcode thread; the
// caller's buffer may be reused as soon as the send returns. A send may
// block while the queue is full. A send fails once the transcode thread has
// ended with an error (the send returns that error) or can no longer take
// buffers (after finish). Sends may come from several threads, but the
// caller serialises them (the capture handler's lock).
//
// finish() ends both streams, waits for the transcode thread and returns
// its error, if any; afterwards the MP4 is complete. Destroying an encoder
// that was not finished ends the streams and waits for the transcode thread,
// ignoring errors (release without finishing).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "util/error.h"

namespace vantrel {

struct EncoderSettings {
    std::filesystem::path path;  // created anew; an existing file is truncated
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t video_bit_rate = 0;  // bit/s
    uint32_t frame_rate = 60;
    uint32_t audio_bit_rate = 160000;
    uint32_t audio_sample_rate = 48000;
    uint32_t audio_channels = 2;
};

class Encoder {
public:
    virtual ~Encoder() = default;
    // bgra.size() must be width * height * 4.
    virtual Status send_video(std::span<const uint8_t> bgra_bottom_up, int64_t time_ticks) = 0;
    // pcm.size() is a multiple of 4 (one stereo frame).
    virtual Status send_audio(std::span<const uint8_t> pcm) = 0;
    // Once only; later sends and a second finish fail.
    virtual Status finish() = 0;
};

class EncoderFactory {
public:
    virtual ~EncoderFactory() = default;
    // Opens the output file and starts the transcode thread. Any thread.
    virtual Result<std::unique_ptr<Encoder>> create_encoder(const EncoderSettings& settings) = 0;
};

}  // namespace vantrel
