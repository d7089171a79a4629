/*
 * Exercises the shared utilities: strict JSON parsing with typed field reads, float writing and
 * reading that ignore the locale, and civil and local time formatting. It also covers whole-file
 * atomic replacing and bounded reading, private folder setup, and parsing and ordering semantic
 * versions. Most tests are tables of inputs with expected results, and each row runs through the
 * same checks. Several tests change process-wide state: the C locale and the TZ and LC_ALL
 * environment variables. Each such test sets the locale back itself, while the environment
 * variables stay as set for later tests.
 */
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include "unit/core/temp_dir.h"
#include "util/atomic_file.h"
#include "util/float_format.h"
#include "util/json_strict.h"
#include "util/private_dir.h"
#include "util/semver.h"
#include "util/time_format.h"

namespace vantrel {
namespace {

// Only space, tab, CR and LF may surround the value. A byte-order mark, form feed, comments,
// trailing commas, a second value and invalid UTF-8 in a string are all refused. Repeated keys
// pass when no rule names them.
TEST(JsonStrict, SurroundingTextAndForms) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"{}", true},
        {" \t\r\n{} \t\r\n", true},
        {"[1,2]", true},
        {"\xEF\xBB\xBF{}", false},  // byte-order mark
        {"{}x", false},
        {"{} {}", false},
        {"{\"a\":1,}", false},       // trailing comma
        {"[1,]", false},
        {"", false},
        {"   ", false},
        {"\f{}", false},             // form feed is not JSON white space
        {"{} // note", false},
        {"/* c */{}", false},
        {"\"\xff\"", false},         // invalid UTF-8
        {"{\"a\":1,\"a\":2}", true},  // no key declared unique
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_strict(c.text).has_value(), c.ok) << c.text;
    }
}

TEST(JsonStrict, UniqueKeysOnlyAtTheirDepth) {
    // Depth counts from the root at 0, so depth 1 is an element of the top-level array. Only "url"
    // must be unique there, and only within each object.
    auto rule = unique_keys_at(1, {"url"});
    EXPECT_FALSE(parse_strict(R"([{"url":"a","url":"b"}])", rule));
    EXPECT_TRUE(parse_strict(R"([{"x":1,"x":2,"url":"a"}])", rule));
    // The same key is free at other depths.
    EXPECT_TRUE(parse_strict(R"({"url":1,"url":2})", rule));
    // Here the duplicate "url" sits in an object at depth 2, where the rule does not apply.
    EXPECT_TRUE(parse_strict(R"([{"url":"a","n":{"url":1,"url":2}}])", rule));
    // Unique per object, not per document.
    EXPECT_TRUE(parse_strict(R"([{"url":"a"},{"url":"b"}])", rule));
    auto doc = parse_strict(R"([{"x":1,"x":2,"url":"a"}])", rule);
    ASSERT_TRUE(doc);
    // A duplicate that the rule does not name still leaves the document usable, and the listed key
    // reads normally.
    EXPECT_EQ((*doc)[0]["url"], "a");
}

TEST(JsonStrict, RecordFieldsObjectAndArray) {
    // true marks a field that an object must contain. In array form, the count argument sets the
    // minimum length and the number of specs sets the maximum, here 2 to 3 elements.
    const FieldSpec fields[] = {{"a", true}, {"b", false}, {"c", false}};
    auto obj = parse_strict(R"({"z":0,"a":1,"c":3})");
    // The result holds one pointer per spec, in spec order. Unknown keys such as z are ignored,
    // and an absent optional field yields nullptr.
    auto f = record_fields(*obj, fields, 2, "struct T");
    ASSERT_TRUE(f);
    EXPECT_EQ(*(*f)[0], 1);
    EXPECT_EQ((*f)[1], nullptr);
    EXPECT_EQ(*(*f)[2], 3);
    EXPECT_FALSE(record_fields(*parse_strict(R"({"b":1})"), fields, 2, "struct T"));
    EXPECT_FALSE(record_fields(*parse_strict("[1]"), fields, 2, "struct T"));
    EXPECT_TRUE(record_fields(*parse_strict("[1,2]"), fields, 2, "struct T"));
    EXPECT_TRUE(record_fields(*parse_strict("[1,2,3]"), fields, 2, "struct T"));
    EXPECT_FALSE(record_fields(*parse_strict("[1,2,3,4]"), fields, 2, "struct T"));
    // A value that is neither an object nor an array is refused.
    EXPECT_FALSE(record_fields(*parse_strict("7"), fields, 2, "struct T"));
}

TEST(JsonStrict, TypedReads) {
    // A number beyond the float range is refused by the parser itself.
    EXPECT_FALSE(parse_strict(R"({"inf":1e400})"));
    auto parsed = parse_strict(
        R"({"i":-5,"u":9223372036854775807,"big":9223372036854775808,"f":1.5,"e":1e3,)"
        R"("s":"x","n":null,"b":true})");
    ASSERT_TRUE(parsed);
    auto doc = *parsed;
    auto at = [&](const char* k) { return &doc[k]; };
    EXPECT_EQ(read_i64(at("i"), "i").value(), -5);
    // 9223372036854775807 is INT64_MAX and reads back exactly; one more overflows and is refused.
    EXPECT_EQ(read_i64(at("u"), "u").value(), INT64_MAX);
    EXPECT_FALSE(read_i64(at("big"), "big"));
    // read_i64 accepts only integer tokens. 1.5 is refused, and so is 1e3 even though its value is
    // whole, as is a string.
    EXPECT_FALSE(read_i64(at("f"), "f"));
    EXPECT_FALSE(read_i64(at("e"), "e"));
    EXPECT_FALSE(read_i64(at("s"), "s"));
    // read_u64 refuses a negative integer.
    EXPECT_FALSE(read_u64(at("i"), "i"));
    // read_f64 accepts integers and exponent forms and returns them as doubles.
    EXPECT_EQ(read_f64(at("i"), "i").value(), -5.0);
    EXPECT_EQ(read_f64(at("e"), "e").value(), 1000.0);
    // The infinity is built in code, since the parser cannot produce one; read_f64 refuses it too.
    nlohmann::json inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(read_f64(&inf, "inf"));
    EXPECT_FALSE(read_f64(at("s"), "s"));
    // A JSON null and an absent field (nullptr) both succeed with no string, while a value that is
    // not a string is an error.
    EXPECT_EQ(read_optional_string(at("n"), "n").value(), std::nullopt);
    EXPECT_EQ(read_optional_string(nullptr, "n").value(), std::nullopt);
    EXPECT_EQ(read_optional_string(at("s"), "s").value(), "x");
    EXPECT_FALSE(read_optional_string(at("b"), "b"));
    // read_bool has no optional form: null and absent both fail.
    EXPECT_FALSE(read_bool(at("n"), "n"));
    EXPECT_FALSE(read_bool(nullptr, "b"));
    EXPECT_TRUE(read_bool(at("b"), "b").value());
}

// Whole numbers get a ".0" suffix, but exponent forms such as 1e+21 do not. Every text must read
// back through strtod to the same double, -0.0 included.
TEST(FloatFormat, ShortestRoundTripWithPointForWholeNumbers) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {12, "12.0"},      {59.5, "59.5"},       {0.0, "0.0"},   {-0.0, "-0.0"},
        {9, "9.0"},        {-3, "-3.0"},         {0.1, "0.1"},   {1.0 / 3, "0.3333333333333333"},
        {1e21, "1e+21"},   {123456789, "123456789.0"},           {5e-324, "5e-324"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_float(c.value), c.text);
        EXPECT_EQ(std::strtod(format_float(c.value).c_str(), nullptr), c.value);
    }
    // Infinity and NaN both come out as the same "0.0" as zero.
    EXPECT_EQ(format_float(std::numeric_limits<double>::infinity()), "0.0");
    EXPECT_EQ(format_float(std::numeric_limits<double>::quiet_NaN()), "0.0");
}

// Each value rounds to nearest from the stored double, with exact halves going to the even
// neighbour. So -1.25 gives -1.2, 1234567.5 gives 1234568, and 1.5 gives 2, while 0.0005 is stored
// slightly above and gives 0.001. Negative decimals act as 0, and 0.1 at 40 decimals prints only
// 17 after the point. NaN and infinity become zero with the requested number of decimals.
TEST(FloatFormat, FixedDecimals) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {2.0, 6, "2.000000"}, {34.04, 1, "34.0"},  {0.0005, 3, "0.001"}, {-1.25, 1, "-1.2"},
        {1234567.5, 0, "1234568"}, {1.5, -3, "2"}, {0.1, 40, "0.10000000000000001"},
        {std::numeric_limits<double>::quiet_NaN(), 2, "0.00"},
        {-std::numeric_limits<double>::infinity(), 0, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.value;
}

// The whole text must be a plain decimal number, apart from surrounding white space. A leading
// sign or point is fine. A comma, a doubled sign, inf, nan, hex, overflow to infinity and trailing
// units are refused.
TEST(FloatFormat, ParseWholeTextOnly) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"192", 192.0},   {" 144.5\t", 144.5}, {"+2", 2.0},     {"-0.5", -0.5},  {".25", 0.25},
        {"1e3", 1000.0},  {"2,5", std::nullopt}, {"", std::nullopt}, {" ", std::nullopt},
        {"-", std::nullopt}, {"--1", std::nullopt}, {"+-1", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt}, {"0x10", std::nullopt}, {"1e999", std::nullopt}, {"12px", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_float(c.text), c.value) << '"' << c.text << '"';
}

// The program runs under the user's locale (GTK sets it from the
// environment); numbers for programs must not follow it.
TEST(FloatFormat, DecimalCommaLocaleChangesNothing) {
    // Saved so the previous locale can be put back as soon as the values are taken.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the locale de_DE.UTF-8 is not generated (scripts/bootstrap generates it)";
    // Every value is computed while de_DE is in force and checked only after the locale is
    // restored, so gtest's output and later tests run under the previous locale.
    char written[32];
    std::snprintf(written, sizeof written, "%.1f", 2.5);
    const std::string c_library(written);
    // Under a comma locale strtod stops at the point, so "2.5" reads as 2.0; checking this proves
    // the locale took effect.
    const double strtod_read = std::strtod("2.5", nullptr);
    const std::string fixed = format_fixed(2.0, 6);
    const std::string shortest = format_float(2.5);
    const auto read = parse_float("2.5");
    const auto comma = parse_float("2,5");
    const std::string dumped = nlohmann::json(0.25).dump();
    const double parsed = nlohmann::json::parse("0.25").get<double>();
    std::setlocale(LC_ALL, before.c_str());

    // The locale is in force: the C library writes and reads its comma.
    EXPECT_EQ(c_library, "2,5");
    EXPECT_EQ(strtod_read, 2.0);
    EXPECT_EQ(fixed, "2.000000");
    EXPECT_EQ(shortest, "2.5");
    EXPECT_EQ(read, 2.5);
    EXPECT_EQ(comma, std::nullopt);
    // The JSON library the replies and files go through is locale-proof too.
    EXPECT_EQ(dumped, "0.25");
    EXPECT_EQ(parsed, 0.25);
}

TEST(TimeFormat, Specifiers) {
    CivilTime t{2026, 3, 7, 0, 5, 9, 42, 6};
    struct Case {
        const char* pattern;
        const char* text;
    };
    const Case cases[] = {
        {"%Y%m%d-%H%M%S-%3f", "20260307-000509-042"},
        {"Vantrel %Y-%m-%d at %H.%M.%S.mp4", "Vantrel 2026-03-07 at 00.05.09.mp4"},
        {"%b %-d, %-I:%M %p", "Mar 7, 12:05 AM"},
        {"%B %A %a %e %y %%", "March Saturday Sat  7 26 %"},
        {"%-m/%-H/%-M/%-S", "3/0/5/9"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_civil(t, c.pattern).value(), c.text) << c.pattern;

    CivilTime pm{2026, 12, 25, 13, 0, 0, 999, 5};
    EXPECT_EQ(format_civil(pm, "%b %-d, %-I:%M %p %3f").value(), "Dec 25, 1:00 PM 999");
    CivilTime noon{2026, 1, 1, 12, 30, 0, 0, 4};
    // Noon is 12 PM in both the padded and the unpadded 12-hour form.
    EXPECT_EQ(format_civil(noon, "%I %-I %p").value(), "12 12 PM");

    // Each pattern fails the whole format: a lone or dangling %, an unknown letter, a width
    // without f, and a minus on a field that takes none.
    for (const char* bad : {"%", "%q", "%-", "%3", "%3x", "%-Y"}) {
        EXPECT_FALSE(format_civil(t, bad)) << bad;
    }
}

TEST(TimeFormat, UtcCivilAndRange) {
    auto c = utc_civil_from_unix(0);
    EXPECT_EQ(format_civil(c, "%Y-%m-%d %H:%M:%S %a").value(), "1970-01-01 00:00:00 Thu");
    // One second before the epoch falls on the previous day and weekday.
    c = utc_civil_from_unix(-1);
    EXPECT_EQ(format_civil(c, "%Y-%m-%d %H:%M:%S %a").value(), "1969-12-31 23:59:59 Wed");
    c = utc_civil_from_unix(951782400);  // leap day
    EXPECT_EQ(format_civil(c, "%Y-%m-%d").value(), "2000-02-29");

    // The supported year range ends with 262142-12-31 and starts with -262143-01-01.
    const int64_t last = 8210266876799;   // 262142-12-31 23:59:59 UTC
    const int64_t first = -8334601228800; // -262143-01-01 00:00:00 UTC
    EXPECT_EQ(utc_civil_from_unix(last).year, 262142);
    // utc_civil_from_unix keeps counting past the range; only format_local_unix below refuses
    // those years.
    EXPECT_EQ(utc_civil_from_unix(last + 1).year, 262143);
    EXPECT_EQ(utc_civil_from_unix(first).year, -262143);
    EXPECT_EQ(utc_civil_from_unix(first - 1).year, -262144);

    // TZ=UTC makes local time equal UTC, so the expected texts hold on any machine.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_TRUE(format_local_unix(last, "%b").has_value());
    EXPECT_FALSE(format_local_unix(last + 1, "%b"));
    EXPECT_TRUE(format_local_unix(first, "%b").has_value());
    EXPECT_FALSE(format_local_unix(first - 1, "%b"));
    // The extreme int64 values are refused as well.
    EXPECT_FALSE(format_local_unix(INT64_MAX, "%b"));
    EXPECT_FALSE(format_local_unix(INT64_MIN, "%b"));
    EXPECT_EQ(format_local_unix(1700000000, "%b %-d, %-I:%M %p").value(), "Nov 14, 10:13 PM");

    // 1700000000123 ms is the instant above plus 123 ms, which %3f prints.
    auto tp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    EXPECT_EQ(format_local(tp, "%Y%m%d-%H%M%S-%3f").value(), "20231114-221320-123");
}

TEST(TimeFormat, EnglishWhateverTheLocale) {
    // Month and day names never come from the C library's locale.
    setenv("TZ", "UTC", 1);
    tzset();
    // LC_ALL in the environment, plus setlocale with "", puts de_DE in force the way a user's
    // session would.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    std::setlocale(LC_ALL, "");
    EXPECT_EQ(format_local_unix(1700000000, "%B %A").value(), "November Tuesday");
    // Resets the locale to "C" so later tests do not run under de_DE; LC_ALL stays in the
    // environment.
    std::setlocale(LC_ALL, "C");
}

// Two replacements leave one entry in the folder, so no temporary file outlives a replace.
TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
    testing::TempDir dir;
    auto path = dir.path() / "f.json";
    ASSERT_TRUE(replace_file_atomically(path, "first"));
    ASSERT_TRUE(replace_file_atomically(path, "second"));
    EXPECT_EQ(read_whole_file(path).value(), "second");
    int files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);

    // A missing folder fails and creates nothing.
    EXPECT_FALSE(replace_file_atomically(dir.path() / "no" / "f.json", "x"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
    // A directory in the way keeps its place.
    std::filesystem::create_directory(dir.path() / "d");
    // Replacing a directory fails and leaves it in place. Reading a directory or a missing path
    // fails too.
    EXPECT_FALSE(replace_file_atomically(dir.path() / "d", "x"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "d"));
    EXPECT_FALSE(read_whole_file(dir.path() / "d"));
    EXPECT_FALSE(read_whole_file(dir.path() / "missing"));
}

TEST(AtomicFile, ReadsOnlyPlainFiles) {
    testing::TempDir dir;
    // A FIFO in a file's place neither blocks the reader nor counts as empty.
    auto fifo = dir.path() / "fifo";
    // A FIFO with no writer would block an ordinary open for reading, so read_whole_file must
    // refuse it by its file type.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto read = read_whole_file(fifo);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, fifo.string() + " is not a file");
    // A file over the limit is refused as it is.
    auto big = dir.path() / "big";
    // The size limit is inclusive: 4097 bytes fail against 4096 and pass against 4097.
    ASSERT_TRUE(replace_file_atomically(big, std::string(4097, 'x')));
    EXPECT_EQ(read_whole_file(big, 4096).error().message, big.string() + " is too large");
    EXPECT_EQ(read_whole_file(big, 4097).value().size(), 4097u);
}

TEST(OwnPrivateDir, OnlyAFolderOfThisUsersCounts) {
    testing::TempDir dir;
    const auto& root = dir.path();
    // lstat reports the link itself, not its target. The mask keeps the permission bits plus the
    // setuid, setgid and sticky bits.
    auto mode_of = [](const std::filesystem::path& p) {
        struct stat st{};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    std::filesystem::create_directory(root / "open");
    ::chmod((root / "open").c_str(), 0755);
    ASSERT_TRUE(replace_file_atomically(root / "file", "x"));
    std::filesystem::create_directory(root / "target");
    ::chmod((root / "target").c_str(), 0755);
    std::filesystem::create_directory_symlink(root / "target", root / "link");
    std::filesystem::create_directory(root / "theirs");
    bool as_root = ::geteuid() == 0;
    // Only root can give a folder another owner, so the "theirs" row runs only then.
    if (as_root) ASSERT_EQ(::chown((root / "theirs").c_str(), 65534, 65534), 0);
    const auto theirs_mode = mode_of(root / "theirs");

    struct Case {
        const char* name;
        const char* error;  // null: the folder counts
    };
    // A missing folder is created and an existing folder of this user is narrowed to 0700. A
    // regular file and a symlink to a folder are both refused.
    const Case cases[] = {
        {"new", nullptr},
        {"open", nullptr},
        {"file", " is not a folder"},
        {"link", " is not a folder"},
        {"theirs", " belongs to another user"},
    };
    for (const auto& c : cases) {
        if (std::string(c.name) == "theirs" && !as_root) continue;  // needs another owner
        auto p = root / c.name;
        auto got = own_private_dir(p);
        if (!c.error) {
            ASSERT_TRUE(got) << c.name << ": " << to_string(got.error());
            EXPECT_EQ(*got, p);
            EXPECT_EQ(mode_of(p), 0700u) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().message, p.string() + c.error);
        }
    }
    // What was refused is left as it was.
    EXPECT_TRUE(std::filesystem::is_symlink(root / "link"));
    EXPECT_EQ(mode_of(root / "theirs"), theirs_mode);
    // The link's target keeps 0755, which shows own_private_dir did not follow the link to change
    // it.
    EXPECT_EQ(mode_of(root / "target"), 0755u);
}

// Build metadata is ignored, and numbers compare as numbers. A pre-release ranks below its
// release, and numeric identifiers rank below alphanumeric ones. A longer identifier list ranks
// above a shorter one that it begins with.
TEST(SemVer, PrecedenceOrder) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"0.4.0", "0.3.0", 1},
        {"0.3.0", "0.3.0", 0},
        {"0.3.0+build.7", "0.3.0", 0},
        {"0.3.1", "0.3.0", 1},
        {"1.0.0", "0.99.99", 1},
        {"0.10.0", "0.9.0", 1},
        {"1.0.0-alpha", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-alpha.beta", "1.0.0-beta", -1},
        {"1.0.0-beta", "1.0.0-beta.2", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta.11", "1.0.0-rc.1", -1},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"0.4.0-beta.1", "0.3.0", 1},
        {"0.3.0-rc.1", "0.3.0", -1},
        {"18446744073709551615.0.0", "18446744073709551614.0.0", 1},
    };
    for (const Case& c : cases) {
        auto a = parse_semver(c.a);
        auto b = parse_semver(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        int got = compare_semver(*a, *b);
        // compare_semver may return any magnitude, so only the sign is compared; the reversed call
        // must give the opposite sign.
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
        int back = compare_semver(*b, *a);
        EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(SemVer, ReadsSemanticVersionsOnly) {
    // to_string must reproduce each accepted text exactly, build part included.
    for (const char* text : {"0.3.0", "1.22.333", "1.0.0-beta.1", "1.0.0+build.5", "1.0.0-x-y.7+b-1"}) {
        auto v = parse_semver(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(v->to_string(), text);
    }
    // Refused: fewer or more than three numbers, and leading zeros in numbers or in numeric
    // pre-release identifiers. Also refused: empty identifiers, a bare trailing - or +, letters in
    // the core numbers, a $ in an identifier, a v prefix, a leading space, and a major one past
    // the largest uint64.
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                             "1.2.3-a..b", "a.b.c", "1.a.0", "1..0", "1.2.3-al$pha", "v1.2.3", " 1.2.3",
                             "18446744073709551616.0.0"}) {
        auto v = parse_semver(text);
        ASSERT_FALSE(v) << "\"" << text << "\"";
        EXPECT_EQ(v.error().message, "\"" + std::string(text) + "\" is not a semantic version");
    }
    // The pre-release is split at its dots into identifiers, while the build part after + stays
    // one string.
    auto v = parse_semver("1.2.3-rc.1+sha.5114f85");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 2u);
    EXPECT_EQ(v->patch, 3u);
    EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(v->build, "sha.5114f85");
}

}  // namespace
}  // namespace vantrel
