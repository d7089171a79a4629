#pragma once
// The Linux update service: libcurl for the feed and the download, minisign
// signatures checked with libsodium, the installer started without a shell.

#include <memory>
#include <string>

#include "platform/updater.h"

namespace vantrel {

struct AppContext;  // config/context.h

// What a plain build (not packaged by an installer) calls its installer kind.
inline constexpr const char* kPlainBuildInstallerKind = "unknown";

// current_version: the running program's version (e.g. "0.3.0").
// installer_kind: what the build was packaged as. The service ends the
// process with exit code 0 as soon as a verified installer has started.
std::unique_ptr<UpdateService> make_linux_update_service(
    UpdateSettings settings, std::string current_version,
    std::string installer_kind = kPlainBuildInstallerKind);

// The service with the update settings and version of the application
// context, for a plain build.
std::unique_ptr<UpdateService> make_linux_update_service(const AppContext& context);

}  // namespace vantrel
