#pragma once
// Audio capture sources: the system audio (loopback of the default output)
// and a microphone, both delivered as 48,000 Hz stereo 32-bit float frames
// (8 bytes each: left then right, little-endian).
//
// A source is used by one thread at a time (opened on one, then drained
// and destroyed on the audio thread); the layer itself may be asked for
// sources from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace vantrel {

class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Appends every captured byte available now to queue, without blocking.
    // An error ends this drain; the source stays usable and may recover.
    virtual Status drain(std::vector<uint8_t>& queue) = 0;
    // True once the stream has ended for good (its sound server went away,
    // its device was removed): it delivers nothing more, and only a source
    // opened anew brings the sound back. Known after a drain.
    virtual bool ended() const = 0;
    // How long before now the last frame drained so far was captured (the
    // server's and the device's latency), once the source knows it; none
    // is taken as no time. Negative for sound that is not played yet (an
    // output's monitor gets it as the output takes it, ahead of playing).
    // Known after a drain.
    virtual std::optional<std::chrono::nanoseconds> delay() const { return std::nullopt; }
};

class AudioLayer {
public:
    virtual ~AudioLayer() = default;
    // loopback: the monitor of the output that is the default at this
    // moment (device_id is ignored). Otherwise the default input when
    // device_id is empty, else the input named by device_id; an id naming
    // a monitor of an output captures that output. The stream keeps up to
    // about 2 s for a reader that is late and follows no later default change.
    virtual Result<std::unique_ptr<AudioSource>> open_source(
        bool loopback, const std::optional<std::string>& device_id) = 0;
};

}  // namespace vantrel
