/*
 * Checks the built-in application context from generated_context: its configuration and package
 * fields, the updater service settings and the layout of the embedded public key, and the default
 * 32x32 window icon. A local base64 decoder unpacks the key in two layers. The first layer turns
 * the whole key text into a small file with a comment line. The second turns that file's second
 * line into raw key bytes. The icon test samples fixed pixels and then compares the whole buffer
 * with icon_art::render_mark_into drawn at size 32.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/context.h"
#include "config/icon_art.h"

namespace vantrel {
namespace {

// Decodes standard base64 by shifting six bits per character into an accumulator and emitting a
// byte whenever at least eight bits are pending. After two characters, 12 bits are held, the top 8
// become one byte and 4 stay pending. Decoding stops at the first '=', and any character outside
// the alphabet returns the marker "<invalid>" instead of partial output.
std::string base64_decode(const std::string& in) {
    static const std::string chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        const auto v = chars.find(c);
        if (v == std::string::npos) return "<invalid>";
        // The accumulator is never masked, so older high bits shift out of the unsigned value
        // harmlessly; only the bits under the 0xff mask after the right shift are ever emitted.
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

TEST(Context, BuiltInConfiguration) {
    auto ctx = generated_context();
    ASSERT_TRUE(ctx.has_value()) << to_string(ctx.error());
    // ctx is an expected-like result holding a pointer, so the first dereference unwraps the
    // result and the second reaches the AppContext.
    const AppContext& c = **ctx;
    EXPECT_EQ(c.config.product_name, "Vantrel");
    EXPECT_EQ(c.config.version, "0.3.0");
    EXPECT_EQ(c.config.identifier, "com.vantrel.app");
    EXPECT_EQ(c.config.frontend_dist, "../build");
    EXPECT_EQ(c.config.dev_url.scheme, "http");
    EXPECT_EQ(c.config.dev_url.port, 1420);
    EXPECT_EQ(c.config.dev_url.path, "/");
    EXPECT_FALSE(c.config.csp.has_value());
    EXPECT_FALSE(c.config.freeze_prototype);
    EXPECT_EQ(c.config.bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                        "icons/128x128@2x.png", "icons/icon.icns",
                                        "icons/icon.ico"}));
    EXPECT_EQ(c.package.name, "Vantrel");
    EXPECT_EQ(c.package.version.to_string(), "0.3.0");
    EXPECT_EQ(c.package.description, "Record part of the screen and share it");
    EXPECT_EQ(c.package.package_name, "vantrel");
    EXPECT_FALSE(c.package.authors.empty());
    // A numbered selector label calling the window-drag command from the app's own origin must be
    // routed as a shell command by the built-in grant.
    EXPECT_EQ(c.decide_shell_call("selector-3", "plugin:window|start_dragging", true),
              CallDecision::ShellCommand);
    EXPECT_TRUE(c.assets.get("/selector.html").has_value());
}

TEST(Context, UpdaterSettings) {
    auto ctx = generated_context();
    ASSERT_TRUE(ctx.has_value());
    const auto& services = (*ctx)->config.services;
    // Exactly one service is configured, and its updater object has exactly three keys.
    ASSERT_EQ(services.size(), 1u);
    const auto& updater = services.at("updater");
    ASSERT_EQ(updater.size(), 3u);
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    const std::string endpoint = updater.at("endpoints")[0];
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/download/latest.json"));
    EXPECT_EQ(updater.at("windows"), nlohmann::ordered_json({{"installMode", "passive"}}));
    // The typed updater endpoints must mirror the single raw JSON endpoint.
    EXPECT_EQ((*ctx)->config.updater.endpoints, std::vector<std::string>{endpoint});

    const std::string pubkey = updater.at("pubkey");
    // 152 base64 characters with no padding decode to 152 / 4 * 3 = 114 bytes, which the next
    // checks rely on.
    EXPECT_EQ(pubkey.size(), 152u);
    const std::string file = base64_decode(pubkey);
    ASSERT_EQ(file.size(), 114u);
    const auto nl = file.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_TRUE(file.starts_with("untrusted comment: "));
    EXPECT_EQ(file.back(), '\n');
    // Takes the text after the first newline and drops the final newline, a length of 114 - nl - 2
    // bytes.
    const std::string key = base64_decode(file.substr(nl + 1, file.size() - nl - 2));
    // Of the 42 bytes, the first 2 are the checked prefix and bytes 2..9 form the id; the
    // remaining 32 are not examined here.
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
    // The comment names the key id (bytes 2..9, written big-endian as hex).
    char id[17];
    // Walks bytes 9 down to 2, writing two uppercase hex digits per byte. A size of 3 leaves room
    // for each NUL, and the last NUL lands at id[16].
    for (int i = 0; i < 8; ++i) {
        std::snprintf(id + 2 * i, 3, "%02X", static_cast<unsigned char>(key[9 - i]));
    }
    // The id must appear somewhere in the comment line before the first newline.
    EXPECT_NE(file.substr(0, nl).find(id), std::string::npos) << id;
}

TEST(Icon, DefaultWindowIcon) {
    const WindowIcon icon = default_window_icon();
    // 32 * 32 pixels at 4 RGBA bytes each gives 4096.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // Row-major offset of a pixel: (3,16) starts at (16 * 32 + 3) * 4 = 2060.
    auto px = [&](int x, int y) { return icon.rgba.subspan((y * 32 + x) * 4, 4); };
    // All four corners must be fully transparent.
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
        EXPECT_EQ(px(x, y)[3], 0) << x << "," << y;
    }
    // The four centre pixels share one opaque colour.
    for (auto [x, y] : {std::pair{15, 15}, {16, 16}, {15, 16}, {16, 15}}) {
        EXPECT_EQ(px(x, y)[0], 255);
        EXPECT_EQ(px(x, y)[1], 90);
        EXPECT_EQ(px(x, y)[2], 54);
        EXPECT_EQ(px(x, y)[3], 255);
    }
    // Body, bracket and edge midpoints.
    EXPECT_EQ(std::vector<uint8_t>(px(3, 16).begin(), px(3, 16).end()),
              (std::vector<uint8_t>{10, 10, 10, 255}));
    EXPECT_EQ(std::vector<uint8_t>(px(7, 7).begin(), px(7, 7).end()),
              (std::vector<uint8_t>{255, 255, 255, 255}));
    // The midpoint of the top edge is opaque, unlike the corners.
    EXPECT_EQ(px(16, 0)[3], 255);
    // The same picture as the bundle images drawn at 32 pixels.
    std::vector<uint8_t> again(4096);
    icon_art::render_mark_into(again, 32);
    // std::equal compares all 4096 bytes because both buffers have that size.
    EXPECT_TRUE(std::equal(again.begin(), again.end(), icon.rgba.begin()));
}

}  // namespace
}  // namespace vantrel
