#pragma once
// The application context: everything the shell must know about Vantrel
// before its event loop starts, assembled from constants by
// build_app_context exactly once on the start-up thread and then only read,
// from any thread, for the life of the process (App::context points to it).
// The asset table and the default window icon are program data referenced
// here, never copied.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/assets.h"
#include "config/grant.h"
#include "util/error.h"
#include "util/semver.h"

namespace vantrel {

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // the update feed URL(s), https
    std::string pubkey;                  // base64 of a minisign public key file
    std::string install_mode;            // "passive"
};

struct DevUrl {
    std::string scheme;  // "http"
    std::string host;    // "localhost"
    uint16_t port = 0;   // 1420
    std::string path;    // "/"
};

struct BuiltinConfig {
    std::string product_name;          // "Vantrel"
    std::string version;               // "0.3.0"
    std::string identifier;            // "com.vantrel.app": names the data folder
    std::string frontend_dist;         // "../build", embedded as the asset table
    DevUrl dev_url;                    // only a development build loads pages from here
    std::optional<std::string> csp;    // none
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    std::vector<std::string> bundle_icons;
    // Service settings by service name; only "updater" has any:
    // {"endpoints":[...],"pubkey":"...","windows":{"installMode":"passive"}}.
    nlohmann::ordered_json services;
    UpdaterSettings updater;  // the same settings, read
};

struct PackageInfo {
    std::string name;          // "Vantrel"
    SemVer version;            // 0.3.0
    std::string authors;
    std::string description;   // "Record part of the screen and share it"
    std::string package_name;  // "vantrel"
};

// 32 x 32, 8-bit RGBA, straight alpha, rows top to bottom (4,096 bytes).
struct WindowIcon {
    std::span<const uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct AppContext {
    BuiltinConfig config;
    AssetProvider assets;
    WindowIcon default_window_icon;
    PackageInfo package;
    PermissionData permissions;

    // How the shell treats a page's call: see PermissionData::decide.
    CallDecision decide_shell_call(std::string_view window_label, std::string_view command,
                                   bool from_own_assets) const {
        return permissions.decide(window_label, command, from_own_assets);
    }
};

// Builds the whole context around the given asset table. Its only inputs are
// constants; it fails only if one of them does not parse (the caller then
// ends the process with exit code 101).
Result<std::unique_ptr<AppContext>> build_app_context(const AssetTableDescriptor& assets);

// build_app_context over the asset table generated from web/build. Defined in
// vantrel_assets, which a caller links besides vantrel_config.
Result<std::unique_ptr<AppContext>> generated_context();

// The built-in 32 x 32 default window icon (program data).
WindowIcon default_window_icon();

}  // namespace vantrel
