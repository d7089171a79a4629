#pragma once
// An Autostart service for unit tests: an in-memory entry; the question
// "is it enabled?" can be made to fail. Thread-safe.

#include <mutex>

#include "platform/autostart.h"

namespace vantrel::fakes {

class FakeAutostart : public Autostart {
public:
    Result<bool> is_enabled() override {
        std::lock_guard lock(mutex_);
        if (query_fails_) return fail("cannot read the entry");
        return enabled_;
    }
    Status enable() override {
        std::lock_guard lock(mutex_);
        enabled_ = true;
        return {};
    }
    Status disable() override {
        std::lock_guard lock(mutex_);
        enabled_ = false;
        return {};
    }

    void set_enabled(bool on) {
        std::lock_guard lock(mutex_);
        enabled_ = on;
    }
    void set_query_fails(bool fails) {
        std::lock_guard lock(mutex_);
        query_fails_ = fails;
    }
    bool enabled() const {
        std::lock_guard lock(mutex_);
        return enabled_;
    }

private:
    mutable std::mutex mutex_;
    bool enabled_ = false;
    bool query_fails_ = false;
};

}  // namespace vantrel::fakes
