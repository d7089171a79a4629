#pragma once
// Capture devices for the toolbar's popup menus. Any thread; each call
// enumerates afresh and blocks until the enumeration is done (the Linux
// implementation waits at most a few seconds for the sound server).
// Enumeration failures give empty lists, never an error.

#include <string>
#include <vector>

namespace vantrel {

struct Microphone {
    std::string id;             // the endpoint id the audio layer opens (PulseAudio: source name)
    std::string friendly_name;  // shown in the menu
    bool operator==(const Microphone&) const = default;
};

class DeviceLists {
public:
    virtual ~DeviceLists() = default;
    // Active capture endpoints in the system's order, monitors of outputs excluded.
    virtual std::vector<Microphone> microphones() = 0;
    // Friendly names of the video capture devices, in the system's order.
    virtual std::vector<std::string> cameras() = 0;
};

}  // namespace vantrel
