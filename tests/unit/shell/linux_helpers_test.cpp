// The pure helpers of the Linux shell: accelerator texts, asset candidates
// and content types, the second-launch message, desktop entry quoting,
// Xft.dpi and the web-link check.

#include <gtest/gtest.h>

#include "platform/linux/glib/single_instance.h"
#include "platform/linux/gtk/asset_paths.h"
#include "platform/linux/x11/accelerator.h"
#include "platform/linux/x11/x11_screen.h"
#include "platform/linux/xdg/xdg_services.h"

namespace vantrel::linux_shell {
namespace {

TEST(Accelerator, ParsesTheProgramsShortcut) {
    auto acc = parse_accelerator("CommandOrControl+Shift+5");
    ASSERT_TRUE(acc);
    EXPECT_EQ(*acc, (Accelerator{true, true, false, false, "5"}));
}

TEST(Accelerator, Table) {
    struct Case {
        const char* text;
        Accelerator want;
    } cases[] = {
        {"Ctrl+A", {true, false, false, false, "a"}},
        {"cmdorctrl+alt+F5", {true, false, true, false, "F5"}},
        {"Super+Space", {false, false, false, true, "space"}},
        {"Shift+Option+PageDown", {false, true, true, false, "Next"}},
        {"Control++", {true, false, false, false, "plus"}},
        {"Ctrl+-", {true, false, false, false, "minus"}},
        {"F24", {false, false, false, false, "F24"}},
    };
    for (const auto& c : cases) {
        auto acc = parse_accelerator(c.text);
        ASSERT_TRUE(acc) << c.text;
        EXPECT_EQ(*acc, c.want) << c.text;
    }
}

TEST(Accelerator, Refuses) {
    for (const char* text : {"", "Ctrl+", "Ctrl+Shift", "Ctrl+A+B", "Ctrl++Shift", "Hyper+5",
                             "Ctrl+F25", "Ctrl+F0", "Ctrl+é"}) {
        EXPECT_FALSE(parse_accelerator(text)) << text;
    }
}

TEST(AssetPaths, CandidatesInOrder) {
    EXPECT_EQ(asset_candidates("/toolbar"),
              (std::vector<std::string>{"/toolbar", "/toolbar.html", "/toolbar/index.html",
                                        "/index.html"}));
    EXPECT_EQ(asset_candidates("selector"),
              (std::vector<std::string>{"/selector", "/selector.html", "/selector/index.html",
                                        "/index.html"}));
    EXPECT_EQ(asset_candidates("/_app/version.json").front(), "/_app/version.json");
}

TEST(AssetPaths, ContentTypesByKind) {
    EXPECT_EQ(asset_content_type("/toolbar.html"), "text/html");
    EXPECT_EQ(asset_content_type("/_app/immutable/entry/app.B-eBXrAm.js"), "text/javascript");
    EXPECT_EQ(asset_content_type("/_app/immutable/assets/4.76erG01V.css"), "text/css");
    EXPECT_EQ(asset_content_type("/_app/version.json"), "application/json");
    EXPECT_EQ(asset_content_type("/favicon.png"), "image/png");
    EXPECT_EQ(asset_content_type("/README"), "application/octet-stream");
    EXPECT_EQ(asset_content_type("/a.d/file"), "application/octet-stream");
}

TEST(LaunchMessage, RoundTrips) {
    std::vector<std::string> args{"/usr/bin/vantrel", "--autostart", "", std::string("a\0b", 3)};
    std::string msg = encode_launch(args, "/home/u");
    std::vector<std::string> got;
    std::string cwd;
    auto done = decode_launch(msg, got, cwd);
    ASSERT_TRUE(done);
    EXPECT_TRUE(*done);
    EXPECT_EQ(got, args);
    EXPECT_EQ(cwd, "/home/u");
    // Every proper prefix is incomplete, not malformed.
    for (size_t n = 0; n < msg.size(); ++n) {
        auto part = decode_launch(msg.substr(0, n), got, cwd);
        ASSERT_TRUE(part) << n;
        EXPECT_FALSE(*part) << n;
    }
}

TEST(LaunchMessage, RefusesMalformed) {
    std::vector<std::string> args;
    std::string cwd;
    EXPECT_FALSE(decode_launch("XXXX", args, cwd));
    EXPECT_FALSE(decode_launch(encode_launch({"a"}, "b") + "extra", args, cwd));
    std::string huge = "VNTL";
    huge += std::string("\xff\xff\xff\xff", 4);
    EXPECT_FALSE(decode_launch(huge, args, cwd));
}

TEST(DesktopEntry, ExecQuoting) {
    EXPECT_EQ(desktop_exec_arg("--autostart"), "--autostart");
    EXPECT_EQ(desktop_exec_arg("/usr/bin/vantrel"), "/usr/bin/vantrel");
    EXPECT_EQ(desktop_exec_arg("/opt/My Apps/vantrel"), "\"/opt/My Apps/vantrel\"");
    // Inside quotes: \" \$ and \\, then every "\" doubled for the string syntax.
    EXPECT_EQ(desktop_exec_arg("/a\"b$c"), "\"/a\\\\\"b\\\\$c\"");
    EXPECT_EQ(desktop_exec_arg("/x%y"), "/x%%y");
    EXPECT_EQ(desktop_exec_arg(""), "\"\"");
}

TEST(DesktopEntry, Hidden) {
    EXPECT_FALSE(desktop_entry_hidden("[Desktop Entry]\nName=V\n"));
    EXPECT_TRUE(desktop_entry_hidden("[Desktop Entry]\nHidden=true\n"));
    EXPECT_TRUE(desktop_entry_hidden("[Desktop Entry]\r\nHidden = true\r\n"));
    EXPECT_FALSE(desktop_entry_hidden("[Desktop Entry]\nHidden=false\n"));
    EXPECT_FALSE(desktop_entry_hidden("[Other]\nHidden=true\n[Desktop Entry]\nName=V\n"));
}

TEST(XResources, XftDpi) {
    EXPECT_EQ(xft_dpi_from_resources(nullptr), 0);
    EXPECT_EQ(xft_dpi_from_resources("Xft.antialias:\t1\nXft.dpi:\t144\n"), 144);
    EXPECT_EQ(xft_dpi_from_resources("Xft.dpi: 120.5"), 120.5);
    EXPECT_EQ(xft_dpi_from_resources("Xft.dpi:\tx\n"), 0);
    EXPECT_EQ(xft_dpi_from_resources("*Xft.dpi:\t96\n"), 0);
}

TEST(WebLinks, OnlyHttpAndHttps) {
    EXPECT_TRUE(is_web_url("https://share.example/c/abc"));
    EXPECT_TRUE(is_web_url("HTTP://localhost:8080/x?y=1"));
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-help", "", "https://",
                            "ftp://host/x", "/home/u/x", "smb://host/share"}) {
        EXPECT_FALSE(is_web_url(url)) << url;
    }
}

}  // namespace
}  // namespace vantrel::linux_shell
