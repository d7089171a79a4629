#pragma once
// Audio sources over the PulseAudio client library (PipeWire serves it
// too). Each source has its own non-threaded main loop and connection,
// driven by the thread that drains it: opening blocks for the connection
// and the stream (at most a few seconds), draining never blocks.
//
// Streams are float32 little-endian, 48,000 Hz stereo, delivered every
// 10 ms with up to 2 s kept on the server for a reader that is late, and
// are not moved when the defaults change.

#include <string>

#include "platform/audio.h"

namespace vantrel::linux_media {

class PulseAudioLayer : public AudioLayer {
public:
    // server: a PulseAudio server address; empty means the default ($PULSE_SERVER etc.).
    explicit PulseAudioLayer(std::string server = {}) : server_(std::move(server)) {}
    Result<std::unique_ptr<AudioSource>> open_source(bool loopback,
                                                     const std::optional<std::string>& device_id) override;

private:
    std::string server_;
};

}  // namespace vantrel::linux_media
