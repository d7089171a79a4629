/*
 * Stands in for the clipboard in tests, keeping only the last text or file put on it and counting
 * writes. Both setters take one mutex and, while set_failing(true) holds, fail and change nothing.
 * Each setter clears the other kind, so at most one of text() and file() has a value.
 */
#pragma once
// A Clipboard for unit tests: keeps what was put on it last. Thread-safe.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace vantrel::fakes {

class FakeClipboard : public Clipboard {
public:
    Status set_text(const std::string& text) override {
        std::lock_guard lock(mutex_);
        if (failing_) return fail("clipboard unavailable");
        text_ = text;
        file_.reset();
        // Counts only successful writes; a failing call leaves the count as it was.
        ++writes_;
        return {};
    }
    Status set_file(const std::filesystem::path& file) override {
        std::lock_guard lock(mutex_);
        if (failing_) return fail("clipboard unavailable");
        file_ = file;
        text_.reset();
        ++writes_;
        return {};
    }

    void set_failing(bool failing) {
        std::lock_guard lock(mutex_);
        failing_ = failing;
    }
    std::optional<std::string> text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::optional<std::filesystem::path> file() const {
        std::lock_guard lock(mutex_);
        return file_;
    }
    int writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    std::optional<std::filesystem::path> file_;
    int writes_ = 0;
    bool failing_ = false;
};

}  // namespace vantrel::fakes
