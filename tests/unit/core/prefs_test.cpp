/*
 * Checks how preferences are read from text and files, written back as exact bytes, saved from and
 * loaded into a running App, and how the autostart flag is found among the arguments. Text goes
 * through parse_prefs and a path through read_prefs; where the input is unusable, parse_prefs
 * gives no value and read_prefs gives the defaults. format_prefs fixes the written bytes, and
 * save_prefs and load_prefs join these to the file below the data folder that FakeFolders
 * resolves. Each test that touches disk works in its own TempDir, so no two tests share a file.
 */
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/prefs.h"
#include "fakes/fake_folders.h"
#include "unit/core/temp_dir.h"
#include "util/atomic_file.h"

namespace vantrel {
namespace {

// Default-built Prefs: what every unusable or absent file must read as. DefaultsWithoutFile pins
// each of its fields.
const Prefs kDefaults{};

// Builds Prefs by position in the order system_audio, mic, mic_device, camera, camera_name, so
// P(false, true, "m1", true, "Cam") matches the first case's object.
Prefs P(bool sa, bool mic, std::optional<std::string> dev, bool cam,
        std::optional<std::string> name) {
    return Prefs{sa, mic, std::move(dev), cam, std::move(name)};
}

// Both array and object forms are covered. Object keys may come in any order, but the two booleans
// are required and known keys may not repeat. Unknown keys are skipped even when repeated and keys
// match case by case. camera may be absent but not null, while the names may be null. Arrays hold
// 3 to 5 elements.
TEST(PrefsRead, EdgeCases) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<Prefs> expected;  // none = unusable (defaults)
    };
    const Case cases[] = {
        {"written form", R"({"system_audio":false,"mic":true,"mic_device":"m1","camera":true,"camera_name":"Cam"})",
         P(false, true, "m1", true, "Cam")},
        {"required keys only", R"({"system_audio":false,"mic":true})", P(false, true, {}, false, {})},
        {"any key order", R"({"camera":true,"mic":false,"system_audio":true})", P(true, false, {}, true, {})},
        {"missing system_audio", R"({"mic":true})", std::nullopt},
        {"missing mic", R"({"system_audio":true})", std::nullopt},
        {"duplicate known key", R"({"system_audio":true,"mic":true,"mic":false})", std::nullopt},
        {"duplicate camera_name", R"({"system_audio":true,"mic":true,"camera_name":null,"camera_name":"a"})", std::nullopt},
        {"unknown keys skipped", R"({"x":[1,{"y":2}],"system_audio":false,"x":null,"mic":true,"x":"z"})",
         P(false, true, {}, false, {})},
        {"keys are case-sensitive", R"({"System_audio":false,"system_audio":true,"mic":false,"MIC":true})",
         P(true, false, {}, false, {})},
        {"null names are none", R"({"system_audio":true,"mic":false,"mic_device":null,"camera_name":null})",
         P(true, false, {}, false, {})},
        {"camera null", R"({"system_audio":true,"mic":false,"camera":null})", std::nullopt},
        {"mic as number", R"({"system_audio":true,"mic":1})", std::nullopt},
        {"mic_device as number", R"({"system_audio":true,"mic":true,"mic_device":3})", std::nullopt},
        {"array of 3", R"([false,true,null])", P(false, true, {}, false, {})},
        {"array of 4", R"([true,true,"d",true])", P(true, true, "d", true, {})},
        {"array of 5", R"([true,false,null,true,"c"])", P(true, false, {}, true, "c")},
        {"array of 2", R"([true,false])", std::nullopt},
        {"array of 6", R"([true,false,null,false,null,1])", std::nullopt},
        {"array wrong type", R"([true,false,1])", std::nullopt},
        {"array camera null", R"([true,false,null,null])", std::nullopt},
        {"surrounding white space", " \t\r\n{\"system_audio\":false,\"mic\":false}\n\r\t ", P(false, false, {}, false, {})},
        {"byte-order mark", "\xEF\xBB\xBF{\"system_audio\":false,\"mic\":false}", std::nullopt},
        {"trailing comma", R"({"system_audio":false,"mic":false,})", std::nullopt},
        {"text after the value", R"({"system_audio":false,"mic":false}x)", std::nullopt},
        {"two values", R"({"system_audio":false,"mic":false} {})", std::nullopt},
        {"empty file", "", std::nullopt},
        {"other top-level value", "true", std::nullopt},
        {"string top-level", R"("x")", std::nullopt},
        {"malformed", R"({"system_audio":false,"mic")", std::nullopt},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        auto parsed = parse_prefs(c.text);
        EXPECT_EQ(parsed.has_value(), c.expected.has_value()) << c.what;
        if (parsed && c.expected) {
            EXPECT_EQ(*parsed, *c.expected) << c.what;
        }
        // The same path is overwritten for every case, empty text included, so each read sees only
        // the current case's bytes.
        auto path = dir.path() / "prefs.json";
        ASSERT_TRUE(replace_file_atomically(path, c.text));
        EXPECT_EQ(read_prefs(path), c.expected.value_or(kDefaults)) << c.what;
    }
    // A missing file and a directory at the path both read as the defaults instead of failing.
    EXPECT_EQ(read_prefs(dir.path() / "missing.json"), kDefaults);
    EXPECT_EQ(read_prefs(dir.path()), kDefaults);  // a folder where the file should be
}

TEST(PrefsRead, DefaultsWithoutFile) {
    EXPECT_TRUE(kDefaults.system_audio);
    EXPECT_FALSE(kDefaults.mic);
    EXPECT_FALSE(kDefaults.mic_device);
    EXPECT_FALSE(kDefaults.camera);
    EXPECT_FALSE(kDefaults.camera_name);
    // AppState built from Prefs starts with bubble size 0, because Prefs has no field that could
    // carry it.
    AppState st(kDefaults);
    EXPECT_EQ(st.camera_settings.value.camera_size, 0u);
}

// Key order is fixed and the output is compact, with absent names written as null. The second case
// shows quote and backslash turned into escapes and a newline written as backslash-n, while the
// non-ASCII letter is written as it is.
TEST(PrefsWrite, ExactBytes) {
    EXPECT_EQ(format_prefs(kDefaults),
              R"({"system_audio":true,"mic":false,"mic_device":null,"camera":false,"camera_name":null})");
    EXPECT_EQ(format_prefs(P(false, true, "alsa_input.\"x\"\\y", true, "Caméra\n")),
              "{\"system_audio\":false,\"mic\":true,\"mic_device\":\"alsa_input.\\\"x\\\"\\\\y\","
              "\"camera\":true,\"camera_name\":\"Caméra\\n\"}");
    // Written and read back gives the same Prefs.
    Prefs p = P(false, true, "m", true, "c");
    // Formatting and then parsing gives back equal Prefs.
    EXPECT_EQ(parse_prefs(format_prefs(p)).value(), p);
}

// Member order matters: folders is built from dir's path, so dir must be declared first. dir is
// also destroyed last, after app and folders.
struct AppFixture {
    testing::TempDir dir;
    testing::FakeFolders folders{dir.path()};
    App app;
    AppFixture() {
        app.folders = &folders;
        app.state = std::make_unique<AppState>(Prefs{});
    }
    // Where save_prefs is expected to write, below the data folder that FakeFolders resolves under
    // dir.
    std::filesystem::path file() { return dir.path() / "data" / "com.vantrel.app" / "prefs.json"; }
    std::string bytes() { return read_whole_file(file()).value_or("<none>"); }
};

TEST(PrefsSave, WritesStateAndCreatesTheFolder) {
    AppFixture f;
    EXPECT_EQ(prefs_path(f.app).value(), f.file());
    EXPECT_FALSE(std::filesystem::exists(f.file().parent_path()));  // prefs_path creates nothing
    f.app.state->mic->store(true);
    f.app.state->mic_device->set("usb-mic");
    {
        // The camera fields change only under camera_settings' mutex here; mic and mic_device go
        // through their own store and set calls.
        std::lock_guard lock(f.app.state->camera_settings.mutex);
        f.app.state->camera_settings.value.camera = true;
        f.app.state->camera_settings.value.camera_name = "Cam";
        f.app.state->camera_settings.value.camera_size = 2;
    }
    save_prefs(f.app);
    EXPECT_EQ(f.bytes(),
              R"({"system_audio":true,"mic":true,"mic_device":"usb-mic","camera":true,"camera_name":"Cam"})");
    EXPECT_EQ(load_prefs(f.app), P(true, true, "usb-mic", true, "Cam"));

    // The bubble size is never saved: changing it alone changes nothing.
    std::string before = f.bytes();
    f.app.state->camera_settings.value.camera_size = 1;
    save_prefs(f.app);
    EXPECT_EQ(f.bytes(), before);
    // A restart starts with size 0.
    AppState restarted(load_prefs(f.app));
    EXPECT_EQ(restarted.camera_settings.value.camera_size, 0u);
}

TEST(PrefsSave, UnresolvedFolderWritesNothing) {
    AppFixture f;
    // With the data folder unresolvable there is no path. Loading then falls back to the defaults
    // and saving writes nothing.
    f.folders.resolvable = false;
    EXPECT_FALSE(prefs_path(f.app));
    EXPECT_EQ(load_prefs(f.app), kDefaults);
    save_prefs(f.app);
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "data"));
    App bare;  // neither folders nor state
    EXPECT_FALSE(prefs_path(bare));
    // An App without folders or state has no path either, and save_prefs returns without writing.
    save_prefs(bare);
}

TEST(PrefsSave, UnusableFileIsReplacedWholeAtTheNextSave) {
    AppFixture f;
    std::filesystem::create_directories(f.file().parent_path());
    // A cut-off object that cannot parse, placed where load_prefs looks.
    ASSERT_TRUE(replace_file_atomically(f.file(), "{\"mic\":tru"));
    EXPECT_EQ(load_prefs(f.app), kDefaults);
    EXPECT_EQ(f.bytes(), "{\"mic\":tru");  // reading leaves it alone
    // The state was built from Prefs{}, so this save writes exactly the defaults' bytes over the
    // damaged file.
    save_prefs(f.app);
    EXPECT_EQ(f.bytes(), format_prefs(kDefaults));
}

TEST(PrefsSave, OverlappingSavesLeaveTheLastSnapshot) {
    AppFixture f;
    // 4 threads times 50 rounds gives 200 saves racing on one file.
    constexpr int kThreads = 4, kRounds = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Each thread sets its own device name and saves at once, so saves from different
                // threads overlap and may carry each other's values.
                f.app.state->mic_device->set("dev-" + std::to_string(t) + "-" + std::to_string(i));
                save_prefs(f.app);
                // Every read sees one whole file.
                EXPECT_TRUE(parse_prefs(f.bytes()).has_value());
            }
        });
    }
    for (auto& t : threads) t.join();
    // After all writers ended, the file holds the state as it is now.
    std::optional<std::string> final_device = f.app.state->mic_device->get();
    // After the joins the state no longer changes. The file must hold that value, so no save
    // carrying an older snapshot may have finished last.
    EXPECT_EQ(load_prefs(f.app).mic_device, final_device);
    int files = 0;
    // Counts every entry in the prefs folder; a temporary file left over from any of the 200
    // replaces would push this above 1.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(f.file().parent_path())) ++files;
    EXPECT_EQ(files, 1);  // no temporary file left behind
}

// The flag must equal "--autostart" byte for byte at any position, the program path included. Case
// variants, an attached value, a trailing space and a single dash all miss.
TEST(Autostart, WholeExactArgumentAnywhere) {
    struct Case {
        std::vector<std::string> args;
        bool expected;
    };
    const Case cases[] = {
        {{"/usr/bin/vantrel"}, false},
        {{"/usr/bin/vantrel", "--autostart"}, true},
        {{"--autostart"}, true},  // the program path counts too
        {{"vantrel", "--autostart", "x"}, true},
        {{"vantrel", "a", "b", "--autostart"}, true},
        {{"vantrel", "--Autostart"}, false},
        {{"vantrel", "--AUTOSTART"}, false},
        {{"vantrel", "--autostart=1"}, false},
        {{"vantrel", "--autostart "}, false},
        {{"vantrel", "-autostart"}, false},
        {{"vantrel", "autostart"}, false},
        {{"vantrel", std::string("--autostart\0", 12)}, false},
        {{}, false},
    };
    // One case is twelve bytes ending in a NUL, so the whole std::string must be compared, not cut
    // at the NUL as a C string would be. An empty list gives false.
    for (const auto& c : cases) {
        EXPECT_EQ(started_by_autostart(c.args), c.expected)
            << (c.args.size() > 1 ? c.args[1] : "<none>");
    }
}

}  // namespace
}  // namespace vantrel
