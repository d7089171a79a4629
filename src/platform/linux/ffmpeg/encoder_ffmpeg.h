#pragma once
// The MP4 encoder over FFmpeg: libx264 video at the given bit rate, the
// native AAC encoder for audio, the MP4 muxer without fast start (the index
// follows the media data). BGRA frames are converted to 4:2:0 with libyuv
// on the sending thread into pooled frames; encoding and muxing run on the
// encoder's own transcode thread ("vantrel-encode") fed by a bounded queue.
// See platform/encoder.h for the contract.

#include <string>

#include "platform/encoder.h"

namespace vantrel::linux_media {

class FfmpegEncoderFactory : public EncoderFactory {
public:
    // preset: the x264 speed preset.
    explicit FfmpegEncoderFactory(std::string preset = "veryfast") : preset_(std::move(preset)) {}
    Result<std::unique_ptr<Encoder>> create_encoder(const EncoderSettings& settings) override;

private:
    std::string preset_;
};

}  // namespace vantrel::linux_media
