#pragma once
// Dialogs for unit tests: records every message instead of showing it and
// returns at once (as if the user pressed OK). Thread-safe.
// messages(): every text; errors(): the texts of the boxes in the error style.

#include <mutex>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace vantrel::fakes {

class FakeDialogs : public Dialogs {
public:
    void show_message(const std::string& text, MessageStyle style) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(text);
        if (style == MessageStyle::Error) errors_.push_back(text);
    }

    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    std::vector<std::string> errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    std::vector<std::string> errors_;
};

}  // namespace vantrel::fakes
