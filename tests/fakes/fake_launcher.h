/*
 * Records the URLs, paths and items it is asked to open or show, and starts nothing, so a test can
 * read each list afterwards. Every member locks the same mutex, and each getter returns a copy.
 */
#pragma once
// A Launcher for unit tests: records every request; starts nothing.
// Like the real one, open_url refuses links that are not http or https.
// Thread-safe.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/launcher.h"

namespace vantrel::fakes {

class FakeLauncher : public Launcher {
public:
    Status open_url(const std::string& url) override {
        std::lock_guard lock(mutex_);
        if (!(url.starts_with("http://") || url.starts_with("https://"))) return fail("not a web link");
        urls_.push_back(url);
        return {};
    }
    // open_path and show_item accept any path and never fail.
    Status open_path(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(path);
        return {};
    }
    Status show_item(const std::filesystem::path& file) override {
        std::lock_guard lock(mutex_);
        shown_.push_back(file);
        return {};
    }

    std::vector<std::string> urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }
    std::vector<std::filesystem::path> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::vector<std::filesystem::path> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
    std::vector<std::filesystem::path> opened_;
    std::vector<std::filesystem::path> shown_;
};

}  // namespace vantrel::fakes
