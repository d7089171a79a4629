#pragma once
// The Linux device lists: microphones from PulseAudio (sources that are not
// monitors of an output; id = source name, friendly name = description) and
// cameras from V4L2 (devices with video capture; friendly name = card name).
// Any thread; every call connects and enumerates afresh.

#include <memory>

#include "platform/devices.h"

namespace vantrel::linux_shell {

std::unique_ptr<DeviceLists> make_device_lists();

}  // namespace vantrel::linux_shell
