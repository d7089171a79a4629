// Endpoint placeholders, the feed and minisign signatures as the Linux
// update service reads them.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/updater/updater_feed.h"
#include "platform/linux/updater/updater_minisign.h"
#include "unit/updates/test_signer.h"

namespace vantrel {
namespace {

using namespace updater;

// fill_endpoint takes its values from the FeedTarget fields in order: {{current_version}} becomes
// 0.3.0, {{target}} becomes linux, {{arch}} becomes x86_64 and {{bundle_type}} becomes unknown.
// Both the plain form and the percent-encoded %7B%7B...%7D%7D form are filled, even when mixed in
// one URL. A URL without placeholders comes back unchanged.
TEST(FillEndpoint, ReplacesEncodedThenPlainPlaceholders) {
    FeedTarget target{"0.3.0", "linux", "x86_64", "unknown"};
    EXPECT_EQ(fill_endpoint("https://u.example/download/latest.json", target),
              "https://u.example/download/latest.json");
    EXPECT_EQ(fill_endpoint("https://u.example/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}", target),
              "https://u.example/linux/x86_64/0.3.0?k=unknown");
    EXPECT_EQ(fill_endpoint("https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/"
                            "%7B%7Bbundle_type%7D%7D/{{target}}",
                            target),
              "https://u.example/linux-x86_64/0.3.0/unknown/linux");
}

// read_release gives an error, no update (an empty optional) or the release to install. Leading
// v's are dropped, so v0.3.0 equals the running version and vv0.4.0 reads as 0.4.0. The name key
// stands in for version. 0.3.0-rc.2 ranks below 0.3.0, so it is no update. The key
// linux-x86_64-unknown wins over linux-x86_64, and a feed without platforms takes url and
// signature from its top level.
TEST(ReadRelease, VersionKeysAndPlatformChoice) {
    FeedTarget target{"0.3.0", "linux", "x86_64", "unknown"};
    auto current = parse_semver("0.3.0");
    ASSERT_TRUE(current);
    const std::string entry = R"({"url":"https://d/x","signature":"S"})";
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> version;  // an update with this version; nullopt: no update
        std::string url = "https://d/x";
        std::optional<std::string> error;
        // Whether the caller may try the next endpoint: set when the answer is not a readable feed
        // (not JSON, not an object, no version or a bad one), and unset when a readable feed lacks
        // the platform, url or signature.
        bool next_endpoint = false;
    };
    // The case "no platform key, same version" shows that the platform lookup still fails when the
    // version is not newer.
    const Case cases[] = {
        {"same version", R"({"version":"0.3.0","platforms":{"linux-x86_64":)" + entry + "}}", std::nullopt},
        {"leading v", R"({"version":"v0.3.0","platforms":{"linux-x86_64":)" + entry + "}}", std::nullopt},
        {"several v", R"({"version":"vv0.4.0","platforms":{"linux-x86_64":)" + entry + "}}", "0.4.0"},
        {"older", R"({"version":"0.2.9","platforms":{"linux-x86_64":)" + entry + "}}", std::nullopt},
        {"newer", R"({"version":"0.4.0","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{"linux-x86_64":)" +
                      entry + "}}",
         "0.4.0"},
        {"name key", R"({"name":"v0.4.0","platforms":{"linux-x86_64":)" + entry + "}}", "0.4.0"},
        {"pre-release of the running version", R"({"version":"0.3.0-rc.2","url":"https://d/x","signature":"S"})",
         std::nullopt},
        {"installer kind key first",
         R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"https://d/plain","signature":"S"},)"
         R"("linux-x86_64-unknown":{"url":"https://d/kind","signature":"S"}}})",
         "0.4.0", "https://d/kind"},
        {"top-level url", R"({"version":"0.4.0","url":"https://d/x","signature":"S"})", "0.4.0"},
        {"no platform key",
         R"({"version":"0.4.0","platforms":{"windows-x86_64":)" + entry + R"(,"linux-aarch64":)" + entry + "}}",
         std::nullopt, "",
         "the platforms `linux-x86_64-unknown` and `linux-x86_64` were not found on the updater response "
         "`platforms` object"},
        {"no platform key, same version", R"({"version":"0.3.0","platforms":{}})", std::nullopt, "",
         "the platforms `linux-x86_64-unknown` and `linux-x86_64` were not found on the updater response "
         "`platforms` object"},
        {"no url", R"({"version":"0.4.0","signature":"S"})", std::nullopt, "",
         "the `url` field was not set on the updater response"},
        {"no signature", R"({"version":"0.4.0","url":"https://d/x"})", std::nullopt, "",
         "the `signature` field was not set on the updater response"},
        {"platform without signature", R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"u"}}})",
         std::nullopt, "", "the `signature` field was not set on the updater response"},
        {"not JSON", "<html>", std::nullopt, "", "the update feed's answer is not JSON", true},
        {"no version", R"({"url":"https://d/x","signature":"S"})", std::nullopt, "",
         "the update feed's answer names no version", true},
        {"bad version", R"({"version":"0.4","url":"https://d/x","signature":"S"})", std::nullopt, "",
         "the update feed's version is unreadable: \"0.4\" is not a semantic version", true},
        {"array", "[]", std::nullopt, "", "the update feed's answer is not a JSON object", true},
    };
    for (const Case& c : cases) {
        auto got = read_release(c.body, *current, target);
        if (c.error) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(to_string(got.error().error), *c.error) << c.name;
            EXPECT_EQ(got.error().next_endpoint, c.next_endpoint) << c.name;
            continue;
        }
        // gtest evaluates the streamed text only when the assertion fails, so got.error() is read
        // only when got holds an error.
        ASSERT_TRUE(got) << c.name << ": " << to_string(got.error().error);
        // The outer result says the feed was read; the inner optional says whether it names an
        // update.
        ASSERT_EQ(got->has_value(), c.version.has_value()) << c.name;
        if (c.version) {
            EXPECT_EQ((*got)->version, *c.version) << c.name;
            EXPECT_EQ((*got)->download_url, c.url) << c.name;
            EXPECT_EQ((*got)->signature, "S") << c.name;
        }
    }
}

// Views the string's bytes without copying, so the string must outlive the span. Every call here
// passes a string that lives until verify_minisign returns.
std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// One key, read from signer's setting, is checked against signatures from signer itself, from a
// copy given a new key under the same id, and, after the table, from a signer with its own random
// id. Each kind of refusal has its own message, so the table compares the exact text.
TEST(Minisign, VerifiesBothFormsAndRefusesEveryForgery) {
    testing::TestSigner signer;
    testing::TestSigner other;
    auto key = read_minisign_public_key(signer.pubkey_setting());
    ASSERT_TRUE(key) << to_string(key.error());
    const std::string data = "#!/bin/sh\necho installer\n";

    // Copying TestSigner copies the key pair and the 8-byte key id. After replace_key_keeping_id
    // the id still matches the key read above, so only the signature check can refuse it.
    testing::TestSigner same_id_other_key = signer;
    same_id_other_key.replace_key_keeping_id();

    struct Case {
        const char* name;
        std::string signature;
        std::string data;
        std::optional<std::string> error;  // nullopt: verifies
    };
    // The "empty file" case signs zero bytes. "other data" adds one space to the signed bytes. The
    // trusted comment case gets " (changed)" appended after the global signature was made over the
    // original comment.
    const Case cases[] = {
        {"pre-hashed", signer.sign(data), data, std::nullopt},
        {"legacy", signer.sign(data, {.prehashed = false}), data, std::nullopt},
        {"empty file", signer.sign(""), "", std::nullopt},
        {"other data", signer.sign(data), data + " ", "the update's signature does not match the download"},
        {"legacy, other data", signer.sign(data, {.prehashed = false}), "x",
         "the update's signature does not match the download"},
        {"same key id, other key", same_id_other_key.sign(data), data,
         "the update's signature does not match the download"},
        {"trusted comment changed", signer.sign(data, {.tamper_trusted_comment = true}), data,
         "the trusted comment of the update's signature does not verify"},
        {"not base64", "not base64!", data, "the update's signature is not base64 text"},
        {"not a signature file", testing::to_base64("hello\n"), data,
         "the update's signature is not a minisign signature"},
    };
    for (const Case& c : cases) {
        auto verified = verify_minisign(*key, c.signature, bytes_of(c.data));
        if (!c.error) {
            EXPECT_TRUE(verified) << c.name << ": " << to_string(verified.error());
        } else {
            ASSERT_FALSE(verified) << c.name;
            EXPECT_EQ(to_string(verified.error()), *c.error) << c.name;
        }
    }
    // other draws its own random 8-byte key id, so it is refused by its id. Only the start of the
    // message is compared.
    auto foreign = verify_minisign(*key, other.sign(data), bytes_of(data));
    ASSERT_FALSE(foreign);
    EXPECT_TRUE(to_string(foreign.error()).starts_with("the update was signed with another key"))
        << to_string(foreign.error());
}

TEST(Minisign, RefusesUnreadablePublicKeys) {
    // Three unreadable settings: text that is not base64, a key file with its comment line but no
    // key line, and a key line that decodes to the 5 bytes of "short". TestSigner's layout needs
    // 42 bytes: 2 for Ed, 8 for the key id and 32 for the key.
    for (const std::string& setting : {std::string("***"), testing::to_base64("untrusted comment: x\n"),
                                       testing::to_base64("untrusted comment: x\n" + testing::to_base64("short") + "\n")}) {
        EXPECT_FALSE(read_minisign_public_key(setting)) << setting;
    }
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keys and signatures made by the minisign tool itself, in both forms.
TEST(Minisign, ReadsWhatTheMinisignToolWrites) {
    // command -v runs in the shell that std::system starts. A nonzero result means no minisign on
    // PATH, and the test is skipped rather than failed.
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "minisign is not installed";
    }
    auto dir = std::filesystem::temp_directory_path() /
               ("vantrel-minisign-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    // -G makes a key pair and -W stores the secret key without a password, so the signing calls
    // below need no prompt.
    ASSERT_EQ(std::system(("cd '" + d + "' && minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1").c_str()), 0);
    {
        std::ofstream(dir / "installer", std::ios::binary) << "installer bytes\n";
        std::ofstream(dir / "legacy", std::ios::binary) << "legacy bytes\n";
    }
    // The default signature is the pre-hashed ED form and -l below makes the legacy Ed form, so
    // both readers are tested on files the tool itself wrote.
    ASSERT_EQ(std::system(("cd '" + d + "' && minisign -S -s key.sec -m installer >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("cd '" + d + "' && minisign -S -l -s key.sec -m legacy >/dev/null 2>&1").c_str()), 0);

    // Each file is base64-encoded whole, the same form TestSigner gives for the key setting and
    // for feed signatures.
    auto key = read_minisign_public_key(testing::to_base64(read_file(dir / "key.pub")));
    ASSERT_TRUE(key) << to_string(key.error());
    std::string installer = read_file(dir / "installer");
    std::string legacy = read_file(dir / "legacy");
    std::string sig = testing::to_base64(read_file(dir / "installer.minisig"));
    std::string legacy_sig = testing::to_base64(read_file(dir / "legacy.minisig"));
    EXPECT_TRUE(verify_minisign(*key, sig, bytes_of(installer)));
    EXPECT_TRUE(verify_minisign(*key, legacy_sig, bytes_of(legacy)));
    // Swapping data between the two signatures must fail in both directions.
    EXPECT_FALSE(verify_minisign(*key, sig, bytes_of(legacy)));
    EXPECT_FALSE(verify_minisign(*key, legacy_sig, bytes_of(installer)));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
