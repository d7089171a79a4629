/*
 * Gives tests a DeviceLists whose microphone and camera lists are whatever the test last set, and
 * empty until then. The getters return copies under the mutex, so a test may replace a list while
 * another thread reads it.
 */
#pragma once
// DeviceLists with lists the test sets. Thread-safe.

#include <mutex>
#include <string>
#include <vector>

#include "platform/devices.h"

namespace vantrel::fakes {

class FakeDeviceLists : public DeviceLists {
public:
    void set_microphones(std::vector<Microphone> mics) {
        std::lock_guard lock(mutex_);
        microphones_ = std::move(mics);
    }
    void set_cameras(std::vector<std::string> names) {
        std::lock_guard lock(mutex_);
        cameras_ = std::move(names);
    }
    std::vector<Microphone> microphones() override {
        std::lock_guard lock(mutex_);
        return microphones_;
    }
    std::vector<std::string> cameras() override {
        std::lock_guard lock(mutex_);
        return cameras_;
    }

private:
    std::mutex mutex_;
    std::vector<Microphone> microphones_;
    std::vector<std::string> cameras_;
};

}  // namespace vantrel::fakes
