/*
 * Assembles the application context from compile-time constants. It parses the version and the
 * development URL, fills the built-in configuration and its updater service object, describes the
 * package, then builds the permission grant and checks it. All of these are wrapped, together with
 * the given asset table, in one heap-allocated AppContext. A parse failure or an empty window
 * pattern returns an error before the context is created.
 */
#include "config/context.h"

#include <charconv>

namespace vantrel {

namespace {

constexpr std::string_view kVersion = "0.3.0";
constexpr std::string_view kDevUrl = "http://localhost:1420/";
constexpr std::string_view kUpdateFeed = "https://updates.vantrel.app/download/latest.json";
// The public half of the release signing key (a minisign public key file,
// base64). The secret half is kept by whoever signs releases, never here.
constexpr std::string_view kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDI5MDJBREQ4RjE1Q0VBOUQKUldTZDZsengy"
    "SzBDS1RBN0xiTHRSajZ0NUE1ei9CeXUyYlZwaVZMTURLaFpMaUQ1ZFF2UHpUVnkK";

// Accepts only plain decimal digits with no leading zero, except "0" itself. For example, "1420"
// gives 1420, while "01420" and "" give nothing. "14x" fails because from_chars stops before the
// end, and a signed or out-of-range value fails with an error code.
std::optional<uint64_t> parse_number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

Result<DevUrl> parse_dev_url(std::string_view text) {
    DevUrl url;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return fail("no URL scheme");
    url.scheme = text.substr(0, scheme_end);
    std::string_view rest = text.substr(scheme_end + 3);
    const auto path_start = rest.find('/');
    const std::string_view authority = rest.substr(0, path_start);
    url.path = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return fail("no port");
    url.host = authority.substr(0, colon);
    const auto port = parse_number(authority.substr(colon + 1));
    if (url.host.empty() || !port || *port == 0 || *port > 65535) return fail("bad host or port");
    url.port = static_cast<uint16_t>(*port);
    return url;
}

}  // namespace

Result<std::unique_ptr<AppContext>> build_app_context(const AssetTableDescriptor& assets) {
    // The version constant must parse as semver; otherwise its parse error is passed on with the
    // message.
    auto version = parse_semver(kVersion);
    if (!version) return fail("invalid package version", version.error());
    auto dev_url = parse_dev_url(kDevUrl);
    if (!dev_url) return fail("invalid development URL", dev_url.error());

    BuiltinConfig config;
    config.product_name = "Vantrel";
    config.version = std::string(kVersion);
    config.identifier = "com.vantrel.app";
    config.frontend_dist = "../build";
    config.dev_url = std::move(*dev_url);
    config.freeze_prototype = false;
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
    config.updater.endpoints = {std::string(kUpdateFeed)};
    config.updater.pubkey = std::string(kUpdatePubkey);
    config.updater.install_mode = "passive";
    // Repeats the updater settings as ordered JSON, so the keys stay in the order endpoints,
    // pubkey, windows. It is filled from config.updater, which must therefore be set first.
    nlohmann::ordered_json updater;
    updater["endpoints"] = config.updater.endpoints;
    updater["pubkey"] = config.updater.pubkey;
    updater["windows"] = {{"installMode", config.updater.install_mode}};
    config.services["updater"] = std::move(updater);

    PackageInfo package;
    package.name = "Vantrel";
    package.version = std::move(*version);
    package.authors = "The Vantrel developers";
    package.description = "Record part of the screen and share it";
    package.package_name = "vantrel";

    // Every pattern must be non-empty, since an empty pattern would only ever match an empty
    // window label under glob_match.
    auto permissions = PermissionData::program_grant();
    for (const auto& entry : permissions.grant()) {
        for (const auto& pattern : entry.window_patterns) {
            if (pattern.empty()) return fail("empty window label pattern in the grant");
        }
    }

    // The asset provider keeps only the descriptor's spans, so the table behind them must outlive
    // the context.
    return std::unique_ptr<AppContext>(new AppContext{
        std::move(config), AssetProvider(assets), default_window_icon(), std::move(package),
        std::move(permissions)});
}

}  // namespace vantrel
