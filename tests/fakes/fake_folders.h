/*
 * Resolves the known folders to fixed paths under a test root, or fails every one of them while
 * resolvable is false. The paths are only composed; nothing is created on disk.
 */
#pragma once
// Known folders under a test directory; any folder can be made unresolvable.

#include <filesystem>
#include <optional>

#include "platform/folders.h"

namespace vantrel::testing {

class FakeFolders : public Folders {
public:
    explicit FakeFolders(std::filesystem::path root) : root_(std::move(root)) {}

    // A single switch for all three folders; when it is false, each call fails with its own
    // message.
    bool resolvable = true;

    Result<std::filesystem::path> videos_dir() override {
        if (!resolvable) return fail("no Videos folder");
        return root_ / "Videos";
    }
    Result<std::filesystem::path> app_data_base_dir() override {
        if (!resolvable) return fail("no application data folder");
        return root_ / "data";
    }
    Result<std::filesystem::path> recordings_temp_dir() override {
        if (!resolvable) return fail("no temporary folder");
        return root_ / "tmp" / "vantrel";
    }

private:
    std::filesystem::path root_;
};

}  // namespace vantrel::testing
