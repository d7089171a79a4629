#pragma once
// The application data folder: the per-user application data base folder
// joined with the identifier. Header-only so that modules below vantrel_app
// (history) use the same rule without linking it. Not created here.
// Any thread; fails when the App has no Folders service or the base folder
// cannot be resolved.

#include <filesystem>

#include "core/app.h"
#include "platform/folders.h"
#include "util/error.h"

namespace vantrel {

inline constexpr const char* kAppIdentifier = "com.vantrel.app";

inline Result<std::filesystem::path> app_data_dir(App& app) {
    if (!app.folders) return fail("no application data folder");
    auto base = app.folders->app_data_base_dir();
    if (!base) return fail("no application data folder", base.error());
    return *base / kAppIdentifier;
}

}  // namespace vantrel
