// The pure helpers of the Linux shell: accelerator texts, asset candidates
// and content types, the second-launch message, desktop entry quoting,
// the web-link check, window shapes and giving back unchanged file
// pages.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/glib/single_instance.h"
#include "platform/linux/gtk/asset_paths.h"
#include "platform/linux/gtk/resident_pages.h"
#include "platform/linux/gtk/see_through.h"
#include "platform/linux/x11/accelerator.h"
#include "platform/linux/x11/x11_display.h"
#include "platform/linux/xdg/xdg_services.h"
#include "unit/core/temp_dir.h"

namespace vantrel::linux_shell {
namespace {

// Reading the cases below, the four flags are Ctrl, Shift, Alt and Super in that order, so
// "CommandOrControl" sets the first flag and the digit key stays "5".
TEST(Accelerator, ParsesTheProgramsShortcut) {
    auto acc = parse_accelerator("CommandOrControl+Shift+5");
    ASSERT_TRUE(acc);
    EXPECT_EQ(*acc, (Accelerator{true, true, false, false, "5"}));
}

// Modifier names match in any case ("cmdorctrl"), letter keys come out lower case ("A" to "a"),
// named keys take their X names ("Space" to "space", "PageDown" to "Next"), and a second "+" after
// the separator is the plus key itself.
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
    // ASSERT_TRUE inside the loop stops the whole test at the first text that fails to parse, and
    // streaming the text names the failing case.
    for (const auto& c : cases) {
        auto acc = parse_accelerator(c.text);
        ASSERT_TRUE(acc) << c.text;
        EXPECT_EQ(*acc, c.want) << c.text;
    }
}

// Refused: nothing at all, a missing key, modifiers only, two keys, a plus key followed by more
// text, an unknown modifier, function keys outside F1 to F24, and a key outside ASCII.
TEST(Accelerator, Refuses) {
    for (const char* text : {"", "Ctrl+", "Ctrl+Shift", "Ctrl+A+B", "Ctrl++Shift", "Hyper+5",
                             "Ctrl+F25", "Ctrl+F0", "Ctrl+é"}) {
        EXPECT_FALSE(parse_accelerator(text)) << text;
    }
}

// Candidates run from the exact path, to the path plus ".html", to the path's own index.html, and
// finally to the root index.html; a missing leading slash is added first.
TEST(AssetPaths, CandidatesInOrder) {
    EXPECT_EQ(asset_candidates("/toolbar"),
              (std::vector<std::string>{"/toolbar", "/toolbar.html", "/toolbar/index.html",
                                        "/index.html"}));
    EXPECT_EQ(asset_candidates("selector"),
              (std::vector<std::string>{"/selector", "/selector.html", "/selector/index.html",
                                        "/index.html"}));
    // For a path that already has an extension only the first candidate is checked, and it is the
    // path unchanged.
    EXPECT_EQ(asset_candidates("/_app/version.json").front(), "/_app/version.json");
}

// The type follows the extension of the last path component only: "/a.d/file" has a dot in a
// folder name, so it falls back to octet-stream like a file with no extension.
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
    // An empty argument and one holding a NUL byte check that arguments survive byte for byte, not
    // as C strings.
    std::vector<std::string> args{"/usr/bin/vantrel", "--autostart", "", std::string("a\0b", 3)};
    std::string msg = encode_launch(args, "/home/u");
    std::vector<std::string> got;
    std::string cwd;
    // The result has two layers: an empty result means malformed, and the value inside says
    // whether the message was complete.
    auto done = decode_launch(msg, got, cwd);
    ASSERT_TRUE(done);
    EXPECT_TRUE(*done);
    EXPECT_EQ(got, args);
    EXPECT_EQ(cwd, "/home/u");
    // Every proper prefix is incomplete, not malformed.
    for (size_t n = 0; n < msg.size(); ++n) {
        // The same `got` and `cwd` are reused for every prefix, so an incomplete decode must not
        // count as malformed whatever they hold.
        auto part = decode_launch(msg.substr(0, n), got, cwd);
        ASSERT_TRUE(part) << n;
        EXPECT_FALSE(*part) << n;
    }
}

TEST(LaunchMessage, RefusesMalformed) {
    std::vector<std::string> args;
    std::string cwd;
    // Wrong leading bytes are malformed, and so are bytes left over after a complete message.
    EXPECT_FALSE(decode_launch("XXXX", args, cwd));
    EXPECT_FALSE(decode_launch(encode_launch({"a"}, "b") + "extra", args, cwd));
    std::string huge = "VNTL";
    // The four 0xff bytes after the header must be refused outright rather than read as an
    // incomplete message that waits for more input.
    huge += std::string("\xff\xff\xff\xff", 4);
    EXPECT_FALSE(decode_launch(huge, args, cwd));
}

// The screen number is dropped, the "unix:" and "unix/" prefixes give the local ":N" form, "tcp/"
// is dropped while the host stays, a bracketed IPv6 host is kept, and text that does not parse
// passes through unchanged.
TEST(DisplayKey, OneKeyPerDisplay) {
    struct Case {
        const char* display;
        const char* key;
    } cases[] = {
        {":1", ":1"},
        {":1.0", ":1"},
        {":1.1", ":1"},
        {"unix:1", ":1"},
        {"unix:1.0", ":1"},
        {"unix/:1", ":1"},
        {":12", ":12"},
        {"localhost:1", "localhost:1"},
        {"host.example:1.0", "host.example:1"},
        {"tcp/host.example:1", "host.example:1"},
        {"[::1]:1", "[::1]:1"},
        {"", ""},
        {"nonsense", "nonsense"},
    };
    for (const auto& c : cases) EXPECT_EQ(x11_display_key(c.display), c.key) << c.display;
    EXPECT_EQ(x11_display_key(nullptr), "");
    // Each key names its own files, safe as file names.
    EXPECT_EQ(instance_file_stem(":1"), "display-:1");
    EXPECT_EQ(instance_file_stem(""), "display-none");
    EXPECT_EQ(instance_file_stem("a/b:1"), "display-a_b:1");
    std::string long_host(200, 'h');
    // A 200-character host is cut to 32 characters after the prefix, yet two displays on that host
    // still get different stems.
    EXPECT_EQ(instance_file_stem(long_host + ":1").size(), std::string("display-").size() + 32);
    EXPECT_NE(instance_file_stem(long_host + ":1"), instance_file_stem(long_host + ":2"));
}

// Another user who made the shared folder's name first gets nothing from
// it: recordings go to a folder of this user's own.
TEST(RecordingsTempDir, AFolderAnotherUserHoldsIsLeftAlone) {
    vantrel::testing::TempDir dir;
    const auto& root = dir.path();
    auto tmp = root / "tmp";
    auto cache = root / "home" / ".cache";
    std::filesystem::create_directories(tmp);

    // Nobody holds tmp/vantrel yet, so the first call creates it under tmp and returns it.
    auto ours = recordings_temp_dir_in(tmp, cache);
    ASSERT_TRUE(ours) << to_string(ours.error());
    EXPECT_EQ(*ours, tmp / "vantrel");

    // Only root can give the folder to another uid, so this branch runs only when the tests run as
    // root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((tmp / "vantrel").c_str(), 65534, 65534), 0);
        auto other = recordings_temp_dir_in(tmp, cache);
        ASSERT_TRUE(other) << to_string(other.error());
        // With the tmp folder held by another uid, the result moves to the cache folder, which is
        // created owned by this user with mode 0700, while the other user's folder keeps its
        // owner.
        EXPECT_EQ(*other, cache / "vantrel");
        struct stat st{};
        ASSERT_EQ(::stat(other->c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat((tmp / "vantrel").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
    }
    // A file in its place counts as held too.
    std::filesystem::remove_all(tmp / "vantrel");
    // A plain file at that name sends the result to the cache folder just as a foreign folder
    // does.
    std::ofstream(tmp / "vantrel") << "x";
    EXPECT_EQ(recordings_temp_dir_in(tmp, cache).value(), cache / "vantrel");
}

// Plain arguments stay bare, an argument with a space is wrapped in double quotes, "%" is doubled
// even without quotes, and an empty argument becomes a pair of quotes.
TEST(DesktopEntry, ExecQuoting) {
    EXPECT_EQ(desktop_exec_arg("--autostart"), "--autostart");
    EXPECT_EQ(desktop_exec_arg("/usr/bin/vantrel"), "/usr/bin/vantrel");
    EXPECT_EQ(desktop_exec_arg("/opt/My Apps/vantrel"), "\"/opt/My Apps/vantrel\"");
    // Inside quotes: \" \$ and \\, then every "\" doubled for the string syntax.
    EXPECT_EQ(desktop_exec_arg("/a\"b$c"), "\"/a\\\\\"b\\\\$c\"");
    EXPECT_EQ(desktop_exec_arg("/x%y"), "/x%%y");
    EXPECT_EQ(desktop_exec_arg(""), "\"\"");
}

// Hidden counts only inside the [Desktop Entry] group; CRLF line ends and spaces around "=" are
// accepted, and the value must be true.
TEST(DesktopEntry, Hidden) {
    EXPECT_FALSE(desktop_entry_hidden("[Desktop Entry]\nName=V\n"));
    EXPECT_TRUE(desktop_entry_hidden("[Desktop Entry]\nHidden=true\n"));
    EXPECT_TRUE(desktop_entry_hidden("[Desktop Entry]\r\nHidden = true\r\n"));
    EXPECT_FALSE(desktop_entry_hidden("[Desktop Entry]\nHidden=false\n"));
    EXPECT_FALSE(desktop_entry_hidden("[Other]\nHidden=true\n[Desktop Entry]\nName=V\n"));
}

// The scheme matches in any case but needs something after "://"; every other scheme, a bare path,
// text starting with "-" and the empty string are refused.
TEST(WebLinks, OnlyHttpAndHttps) {
    EXPECT_TRUE(is_web_url("https://share.example/c/abc"));
    EXPECT_TRUE(is_web_url("HTTP://localhost:8080/x?y=1"));
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-help", "", "https://",
                            "ftp://host/x", "/home/u/x", "smb://host/share"}) {
        EXPECT_FALSE(is_web_url(url)) << url;
    }
}

// Each pixel of a width x height window: how many of the rectangles hold it.
std::vector<int> coverage(const std::vector<ShapeRect>& rects, int width, int height) {
    // Pixels are counted rather than set, so an overlap shows as 2, and any rectangle pixel
    // outside the window fails the test.
    std::vector<int> out(static_cast<size_t>(width * height));
    for (const auto& r : rects) {
        for (int y = r.y; y < r.y + r.height; ++y) {
            for (int x = r.x; x < r.x + r.width; ++x) {
                if (x >= 0 && y >= 0 && x < width && y < height) ++out[static_cast<size_t>(y * width + x)];
                else ADD_FAILURE() << "pixel " << x << "," << y << " outside the window";
            }
        }
    }
    return out;
}

TEST(WindowShapes, FrameAlongTheEdgesAtTheBordersScale) {
    // At scale 1 the top and bottom bands are 726x3, and the side bars fill the 486 - 6 = 480 rows
    // between them, the right one starting at 726 - 3 = 723.
    EXPECT_EQ(shape_rectangles(frame_shape(3), 726, 486, 1.0),
              (std::vector<ShapeRect>{{0, 0, 726, 3}, {0, 3, 3, 480}, {723, 3, 3, 480}, {0, 483, 726, 3}}));
    // round(3 x 1.5) = 5, half away from zero, as the border's placement.
    EXPECT_EQ(shape_rectangles(frame_shape(3), 1010, 610, 1.5),
              (std::vector<ShapeRect>{{0, 0, 1010, 5}, {0, 5, 5, 600}, {1005, 5, 5, 600}, {0, 605, 1010, 5}}));
    // No inside left: the whole window.
    EXPECT_EQ(shape_rectangles(frame_shape(3), 6, 40, 1.0), (std::vector<ShapeRect>{{0, 0, 6, 40}}));
}

// A case is rounded_shape(inset, radius). The radius is capped at half the inner side: the 180
// bubble has inner side 162, so r = 81. At scale 1.5 the inset is 14 and the side is 242, so r =
// 121.
TEST(WindowShapes, RoundedHoldsThePixelsWhoseCentreIsInside) {
    struct Case {
        WindowShape shape;
        int width, height;
        double scale;
        // The inner rectangle and its corner radius in window pixels.
        double x0, y0, x1, y1, r;
    } cases[] = {
        {rounded_shape(0, 6), 600, 84, 1.0, 0, 0, 600, 84, 6},             // the toolbar
        {rounded_shape(0, 6), 900, 126, 1.5, 0, 0, 900, 126, 9},
        {rounded_shape(9, 320), 180, 180, 1.0, 9, 9, 171, 171, 81},      // the bubble: a circle
        {rounded_shape(9, 320), 270, 270, 1.5, 14, 14, 256, 256, 121},   // round(13.5) = 14
        {rounded_shape(9, 320), 181, 181, 1.0, 9, 9, 172, 172, 81.5},    // an odd side
        {rounded_shape(2, 0), 20, 10, 1.0, 2, 2, 18, 8, 0},              // square corners
    };
    for (const auto& c : cases) {
        const auto rects = shape_rectangles(c.shape, c.width, c.height, c.scale);
        const auto covered = coverage(rects, c.width, c.height);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // A pixel is judged by its centre, so x = 0 is tested at 0.5.
                const double px = x + 0.5, py = y + 0.5;
                bool inside = px >= c.x0 && px < c.x1 && py >= c.y0 && py < c.y1;
                // In a corner's square the pixel's centre must lie in its circle.
                const double cx = std::clamp(px, c.x0 + c.r, c.x1 - c.r), cy = std::clamp(py, c.y0 + c.r, c.y1 - c.r);
                if (inside && (px - cx) * (px - cx) + (py - cy) * (py - cy) > c.r * c.r) inside = false;
                // Each pixel must be covered exactly once when inside and never when outside, so
                // overlaps and gaps both count as wrong.
                if (covered[static_cast<size_t>(y * c.width + x)] != (inside ? 1 : 0)) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << c.width << "x" << c.height << " at " << c.scale;
        // Rows of the same span are one rectangle: a circle of 162 pixels
        // needs at most one a row.
        EXPECT_LE(rects.size(), static_cast<size_t>(c.height));
    }
    // Whole: no shape; nothing left inside the inset: the whole window.
    EXPECT_TRUE(shape_rectangles(WindowShape{}, 600, 84, 1.0).empty());
    // An 18x18 window with inset 9 has nothing inside, so the shape is the whole window.
    EXPECT_EQ(shape_rectangles(rounded_shape(9, 320), 18, 18, 1.0), (std::vector<ShapeRect>{{0, 0, 18, 18}}));
    // Row 0 has its centre at y = 0.5, and the corner circle is centred at (6, 6): (px - 6)^2 <=
    // 36 - 5.5^2 gives px >= 3.6, so the row starts at x = 4 and is 600 - 8 = 592 wide.
    EXPECT_EQ(shape_rectangles(rounded_shape(0, 6), 600, 84, 1.0).front(), (ShapeRect{4, 0, 592, 1}));
}

// The resident kB of the mapping that starts at `at`, from /proc/self/smaps.
size_t resident_kb(const void* at) {
    // Mapping header lines hold "start-end" and no " kB"; each one decides whether the field lines
    // after it belong to the mapping that starts exactly at `at`.
    std::ifstream in("/proc/self/smaps");
    std::string line;
    bool inside = false;
    char head[32];
    std::snprintf(head, sizeof head, "%lx-", reinterpret_cast<unsigned long>(at));
    while (std::getline(in, line)) {
        if (line.find('-') != std::string::npos && line.find(" kB") == std::string::npos) inside = line.starts_with(head);
        size_t kb = 0;
        // The first Rss line of that mapping gives the answer; 0 means the mapping was never
        // found.
        if (inside && std::sscanf(line.c_str(), "Rss: %zu kB", &kb) == 1) return kb;
    }
    return 0;
}

TEST(ResidentPages, DropsUnchangedFilePagesAndKeepsWrittenOnes) {
    // The file is 16 pages of 4096 bytes, 64 kB in all.
    constexpr size_t size = 16 * 4096;
    char path[] = "/tmp/vantrel-resident-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<char> content(size);
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
    ASSERT_EQ(write(fd, content.data(), size), static_cast<ssize_t>(size));

    // Two private mappings of one file: one only read, the other written once to make a private
    // copy of one page.
    auto* clean = static_cast<char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
    auto* written = static_cast<char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
    ASSERT_NE(clean, MAP_FAILED);
    ASSERT_NE(written, MAP_FAILED);
    // Both mappings keep the file's pages reachable after the descriptor is closed and the name
    // removed.
    close(fd);
    unlink(path);
    volatile char sum = 0;
    // Reading one byte per page brings every page of both mappings into memory; the volatile sum
    // keeps the reads from being dropped.
    for (size_t i = 0; i < size; i += 4096) sum = sum + clean[i] + written[i];
    written[5] = 'W';  // the process's own copy of that page from now on
    // Both mappings are read-only from here, so only the copied page sets them apart.
    ASSERT_EQ(mprotect(written, size, PROT_READ), 0);
    // All 16 pages of the read-only mapping are resident: 64 kB.
    ASSERT_EQ(resident_kb(clean), size / 1024);

    // drop_file_pages reports at least the 64 kB of the read-only mapping.
    EXPECT_GE(drop_file_pages(), size / 1024);
    EXPECT_EQ(resident_kb(clean), 0u);
    // The written mapping keeps its private copy, so some of it stays resident.
    EXPECT_GT(resident_kb(written), 0u);
    // Both read as before: the dropped pages come back from the file.
    EXPECT_EQ(std::memcmp(clean, content.data(), size), 0);
    EXPECT_EQ(written[5], 'W');
    // The other 15 pages of the written mapping still read the file's bytes.
    EXPECT_EQ(std::memcmp(written + 4096, content.data() + 4096, size - 4096), 0);
    munmap(clean, size);
    munmap(written, size);
}

}  // namespace
}  // namespace vantrel::linux_shell
