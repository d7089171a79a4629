/*
 * Tests the recording history file. Reading is strict, and any bad entry empties the whole result.
 * Output has a compact fixed format. Adding an entry removes duplicates, puts the newest first and
 * keeps ten. Reads are capped at kMaxHistoryBytes. add_history_entry moves an unreadable file
 * aside before writing the new list. Test files are written with replace_file_atomically into a
 * temp dir, and AppFixture resolves the app's history path under the fake data folder.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_folders.h"
#include "history/history.h"
#include "unit/core/temp_dir.h"
#include "util/atomic_file.h"

namespace vantrel {
namespace {

TEST(HistoryRead, Rules) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<Entry> expected;  // empty also for unusable files
    };
    // Entries may be objects with the three keys in any order, or three-element arrays. Unknown
    // keys may repeat, but a repeated known key, a non-integer created, an out-of-range number,
    // null, a byte-order mark, trailing text or a trailing comma empties the result. Even valid
    // earlier entries are then lost, as the "created 1.5" row shows.
    const Case cases[] = {
        {"empty array", "[]", {}},
        {"object entries", R"([{"url":"https://v/a","created":1700000000,"duration":9.0},{"created":-5,"duration":2,"url":"b"}])",
         {{"https://v/a", 1700000000, 9.0}, {"b", -5, 2.0}}},
        {"array entry", R"([["u",1,1.5]])", {{"u", 1, 1.5}}},
        {"mixed forms", R"([["u",1,1.5],{"url":"v","created":2,"duration":3}])", {{"u", 1, 1.5}, {"v", 2, 3.0}}},
        {"extra keys skipped, also repeated", R"([{"x":1,"url":"u","x":{"y":[]},"created":1,"duration":1}])", {{"u", 1, 1.0}}},
        {"white space around", " \n[ {\"url\":\"u\",\"created\":1,\"duration\":1} ]\r\t", {{"u", 1, 1.0}}},
        {"created 1.5", R"([{"url":"u","created":1,"duration":1},{"url":"v","created":1.5,"duration":1}])", {}},
        {"created 1e3", R"([{"url":"u","created":1e3,"duration":1}])", {}},
        {"created a string", R"([{"url":"u","created":"1","duration":1}])", {}},
        {"created beyond int64", R"([{"url":"u","created":9223372036854775808,"duration":1}])", {}},
        {"created at int64 max", R"([{"url":"u","created":9223372036854775807,"duration":1}])",
         {{"u", INT64_MAX, 1.0}}},
        {"duration missing", R"([{"url":"u","created":1}])", {}},
        {"duration a string", R"([{"url":"u","created":1,"duration":"1"}])", {}},
        {"duration beyond the float range", R"([{"url":"u","created":1,"duration":1e400}])", {}},
        {"url null", R"([{"url":null,"created":1,"duration":1}])", {}},
        {"duplicate url key", R"([{"url":"u","url":"v","created":1,"duration":1}])", {}},
        {"duplicate created key", R"([{"url":"u","created":1,"created":1,"duration":1}])", {}},
        {"array entry of 2", R"([["u",1]])", {}},
        {"array entry of 4", R"([["u",1,1,1]])", {}},
        {"entry not a record", R"([1])", {}},
        {"top-level object", R"({"url":"u","created":1,"duration":1})", {}},
        {"text after the bracket", R"([]x)", {}},
        {"byte-order mark", "\xEF\xBB\xBF[]", {}},
        {"trailing comma", R"([{"url":"u","created":1,"duration":1},])", {}},
        {"empty file", "", {}},
    };
    testing::TempDir dir;
    auto path = dir.path() / "history.json";
    // One path is rewritten for each case.
    for (const auto& c : cases) {
        ASSERT_TRUE(replace_file_atomically(path, c.text));
        EXPECT_EQ(read_history_file(path), c.expected) << c.what;
    }
    // A missing file reads as an empty list.
    EXPECT_TRUE(read_history_file(dir.path() / "missing.json").empty());
}

std::vector<Entry> numbered(int n) {
    std::vector<Entry> out;
    for (int i = 0; i < n; ++i) out.push_back({"https://v/" + std::to_string(i), i, 1.0 * i});
    return out;
}

TEST(HistoryRead, TwelveEntriesAreReadWhole) {
    testing::TempDir dir;
    auto path = dir.path() / "history.json";
    ASSERT_TRUE(write_history_file(path, numbered(12)));
    // Reading does not trim, so all twelve entries come back.
    EXPECT_EQ(read_history_file(path), numbered(12));
}

TEST(HistoryWrite, Format) {
    EXPECT_EQ(format_history({}), "[]");
    // No spaces, keys in the order url, created, duration, and string escapes for quote, backslash
    // and newline. Durations always carry a decimal point.
    EXPECT_EQ(format_history({{"https://v/a", 1700000000, 9.0}, {"q\"\\\n", -2, 59.5}}),
              R"([{"url":"https://v/a","created":1700000000,"duration":9.0},)"
              R"({"url":"q\"\\\n","created":-2,"duration":59.5}])");
    // Durations print the shortest digits that read back to the same double.
    EXPECT_EQ(format_history({{"u", 0, 0.1 + 0.2}}), R"([{"url":"u","created":0,"duration":0.30000000000000004}])");
    auto back = parse_history(format_history(numbered(3)));
    EXPECT_EQ(back.value(), numbered(3));
}

TEST(HistoryAdd, DedupeNewestFirstTrimToTen) {
    auto list = with_new_entry(numbered(3), {"https://v/1", 99, 5.0});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (Entry{"https://v/1", 99, 5.0}));
    EXPECT_EQ(list[1].url, "https://v/0");
    EXPECT_EQ(list[2].url, "https://v/2");

    // Ten plus one new entry drops the last, v/9, leaving v/8 at the back.
    list = with_new_entry(numbered(10), {"new", 1, 1.0});
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front().url, "new");
    EXPECT_EQ(list.back().url, "https://v/8");  // the oldest (last) one was dropped

    list = with_new_entry(numbered(12), {"new", 1, 1.0});
    EXPECT_EQ(list.size(), 10u);
    // Dedupe is byte for byte.
    list = with_new_entry({{"https://v/A", 1, 1.0}}, {"https://v/a", 2, 1.0});
    EXPECT_EQ(list.size(), 2u);
}

struct AppFixture {
    testing::TempDir dir;
    testing::FakeFolders folders{dir.path()};
    App app;
    AppFixture() { app.folders = &folders; }
    // The history file sits under data/com.vantrel.app in the fake folder root.
    std::filesystem::path file() { return dir.path() / "data" / "com.vantrel.app" / "history.json"; }
};

TEST(HistoryAdd, ThroughTheApp) {
    AppFixture f;
    EXPECT_EQ(history_path(f.app).value(), f.file());
    EXPECT_TRUE(load_history(f.app).empty());

    auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    add_history_entry(f.app, "https://v/x", 9.0);
    auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto list = load_history(f.app);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].url, "https://v/x");
    // created is wall-clock seconds, bounded by the floored times taken before and after the add.
    EXPECT_GE(list[0].created, before.time_since_epoch().count());
    EXPECT_LE(list[0].created, after.time_since_epoch().count());
    std::string text = read_whole_file(f.file()).value();
    EXPECT_EQ(text, R"([{"url":"https://v/x","created":)" + std::to_string(list[0].created) +
                        R"(,"duration":9.0}])");

    // With x and v/0..v/10, twelve entries were added. Only the newest ten remain: v/10 first, v/1
    // last.
    for (int i = 0; i < 11; ++i) add_history_entry(f.app, "https://v/" + std::to_string(i), i);
    list = load_history(f.app);
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front().url, "https://v/10");
    EXPECT_EQ(list.back().url, "https://v/1");

    // Re-adding v/5 moves it to the front without growing the list or leaving a second copy.
    add_history_entry(f.app, "https://v/5", 1.5);
    list = load_history(f.app);
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front().url, "https://v/5");
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const Entry& e) { return e.url == "https://v/5"; }), 1);
}

std::string file_bytes(const std::filesystem::path& p) {
    // Allows up to 64 MiB so oversized files can be compared; an unreadable file yields the marker
    // text.
    return read_whole_file(p, std::size_t(64) << 20).value_or("<unreadable>");
}

// A valid history of `bytes` bytes: entries, then white space.
std::string history_of_size(std::size_t bytes) {
    std::string text = format_history(numbered(3));
    // Padding uses spaces, which are valid trailing white space; a size below the formatted length
    // would cut the JSON instead.
    text.resize(bytes, ' ');
    return text;
}

TEST(HistoryRead, AtMostOneMebibyte) {
    testing::TempDir dir;
    auto path = dir.path() / "history.json";
    // A file of exactly kMaxHistoryBytes is read, and one byte more empties the result.
    ASSERT_TRUE(replace_file_atomically(path, history_of_size(kMaxHistoryBytes)));
    EXPECT_EQ(read_history_file(path), numbered(3));
    ASSERT_TRUE(replace_file_atomically(path, history_of_size(kMaxHistoryBytes + 1)));
    EXPECT_TRUE(read_history_file(path).empty());
    ASSERT_TRUE(replace_file_atomically(path, history_of_size(2 << 20)));
    EXPECT_TRUE(read_history_file(path).empty());
}

TEST(HistoryAdd, ADamagedFileIsKeptBesideTheNewListWithTheEntriesThatRead) {
    std::string nine_and_a_bad_one = format_history(numbered(9));
    // Inserts an entry with a fractional created just before the closing bracket, making the file
    // unreadable as a whole.
    nine_and_a_bad_one.insert(nine_and_a_bad_one.size() - 1, R"(,{"url":"bad","created":1.5,"duration":1})");
    struct Case {
        const char* what;
        std::string text;
        std::vector<Entry> carried;  // after the new entry, in order
    };
    const Case cases[] = {
        {"one bad entry among nine", nine_and_a_bad_one, numbered(9)},
        {"top-level object", R"({"url":"u","created":1,"duration":1})", {}},
        {"cut short", format_history(numbered(4)).substr(0, 60), {}},
        {"a valid list of 2 MiB", history_of_size(2 << 20), {}},
    };
    for (const auto& c : cases) {
        AppFixture f;
        std::filesystem::create_directories(f.file().parent_path());
        // Only the row with nine good entries carries any entries over: the new entry comes first,
        // then those nine. The original bytes are kept beside the new list as
        // history.json.damaged.
        ASSERT_TRUE(replace_file_atomically(f.file(), c.text));
        EXPECT_TRUE(load_history(f.app).empty()) << c.what;  // the reading rule holds

        add_history_entry(f.app, "https://v/new", 2.0);
        auto list = load_history(f.app);
        ASSERT_FALSE(list.empty()) << c.what;
        EXPECT_EQ(list[0].url, "https://v/new") << c.what;
        EXPECT_EQ(std::vector<Entry>(list.begin() + 1, list.end()), c.carried) << c.what;
        EXPECT_EQ(file_bytes(f.file().string() + ".damaged"), c.text) << c.what;
    }
}

TEST(HistoryAdd, AnEarlierDamagedFileStaysAsItWas) {
    AppFixture f;
    std::filesystem::create_directories(f.file().parent_path());
    const std::string first = "[1]";
    const std::string second = "[2]";
    // Each damaged file goes aside under a new name, " (2)" after the plain one, so earlier copies
    // are never overwritten.
    for (const auto& text : {first, second}) {
        ASSERT_TRUE(replace_file_atomically(f.file(), text));
        add_history_entry(f.app, "https://v/" + text, 1.0);
    }
    EXPECT_EQ(file_bytes(f.file().string() + ".damaged"), first);
    EXPECT_EQ(file_bytes(f.file().string() + ".damaged (2)"), second);
    EXPECT_EQ(load_history(f.app).size(), 1u);

    // Something that is not a file at all goes aside the same way.
    std::filesystem::remove(f.file());
    // A directory at the history path is moved aside with its contents, taking the next free
    // suffix, " (3)".
    std::filesystem::create_directories(f.file() / "inside");
    add_history_entry(f.app, "https://v/after-a-folder", 1.0);
    EXPECT_TRUE(std::filesystem::is_directory(f.file().string() + ".damaged (3)/inside"));
    ASSERT_EQ(load_history(f.app).size(), 1u);
    EXPECT_EQ(load_history(f.app)[0].url, "https://v/after-a-folder");
}

TEST(HistoryAdd, UnresolvedFolderWritesNothing) {
    AppFixture f;
    // Without a resolvable folder there is no path, adding writes nothing and no data directory is
    // created.
    f.folders.resolvable = false;
    EXPECT_FALSE(history_path(f.app));
    add_history_entry(f.app, "https://v/x", 1.0);
    EXPECT_TRUE(load_history(f.app).empty());
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "data"));
}

}  // namespace
}  // namespace vantrel
