/*
 * Tests for the embedded web asset table: each lookup goes through one shared AssetProvider built
 * from kEmbeddedAssets, and each found entry is checked in turn for exact path matching, Brotli
 * decompression to its recorded size, byte equality with the web build on disk, page markup, the
 * favicon header, script hashes and content types. Hand-made tables then check failure cases: a
 * corrupt stream, an empty table, and index sets built by the embed tool's perfect hash and read
 * back through the provider.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "config/context.h"
#include "tools/embed_assets/perfect_hash.h"

namespace vantrel {
extern const AssetTableDescriptor kEmbeddedAssets;

namespace {

std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// One static instance serves every test, so the entries() references and the pointers find()
// returns can be compared across calls.
const AssetProvider& provider() {
    static const AssetProvider p(kEmbeddedAssets);
    return p;
}

// Matching is exact: no case folding, no missing leading slash, no trailing slash, and the empty
// path finds nothing.
TEST(Assets, BootPagesAreFoundByExactPathOnly) {
    EXPECT_FALSE(provider().get("/selector").has_value());
    EXPECT_FALSE(provider().get("/Selector.html").has_value());
    EXPECT_FALSE(provider().get("selector.html").has_value());
    EXPECT_FALSE(provider().get("/selector.html/").has_value());
    EXPECT_FALSE(provider().get("").has_value());
    for (const char* page : {"/selector.html", "/toolbar.html", "/border.html", "/camera.html",
                             "/index.html"}) {
        auto bytes = provider().get(page);
        ASSERT_TRUE(bytes.has_value()) << page;
        const std::string html = text(*bytes);
        EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos) << page;
        EXPECT_NE(html.find("<meta charset=\"utf-8\" />"), std::string::npos) << page;
        EXPECT_NE(html.find("<title>Vantrel</title>"), std::string::npos) << page;
        EXPECT_NE(html.find("width=device-width, initial-scale=1"), std::string::npos) << page;
    }
}

TEST(Assets, EveryEntryIsIndexedAndDecompressesToItsFile) {
    const auto entries = provider().entries();
    ASSERT_GE(entries.size(), 10u);
    const std::filesystem::path root = VANTREL_WEB_BUILD_DIR;
    for (const auto& e : entries) {
        EXPECT_EQ(provider().find(e.path), &e) << e.path;
        auto bytes = provider().get(e.path);
        ASSERT_TRUE(bytes.has_value()) << e.path;
        EXPECT_EQ(bytes->size(), e.file_size) << e.path;
        // A path one byte away is not found.
        std::string near(e.path);
        // Flipping bit 0x20 changes one byte, for example 'l' into 'L' or '2' into 0x12, so a hash
        // that ignored the last byte would be caught.
        near.back() ^= 0x20;
        EXPECT_EQ(provider().find(near), nullptr) << near;
        EXPECT_EQ(provider().find(std::string(e.path) + "x"), nullptr) << e.path;
    }
    // Against the files themselves, when web/build is still the build that was embedded.
    std::ifstream version_file(root / "_app/version.json", std::ios::binary);
    // A missing file reads as an empty string, and a missing embedded version becomes an empty
    // vector, so both sides compare as text.
    const std::string on_disk((std::istreambuf_iterator<char>(version_file)), {});
    if (on_disk != text(provider().get("/_app/version.json").value_or(std::vector<uint8_t>{}))) {
        GTEST_SKIP() << "web/build was rebuilt after the table was embedded";
    }
    for (const auto& e : entries) {
        // The leading slash is dropped because joining an absolute path with operator/ would
        // discard root.
        std::ifstream in(root / std::string(e.path.substr(1)), std::ios::binary);
        ASSERT_TRUE(in) << e.path;
        const std::string file((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text(*provider().get(e.path)), file) << e.path;
    }
}

TEST(Assets, VersionFileAndFavicon) {
    auto version = provider().get("/_app/version.json");
    ASSERT_TRUE(version.has_value());
    // regex_match must cover the whole text, so the version holds digits only and nothing may
    // surround the object.
    EXPECT_TRUE(std::regex_match(text(*version), std::regex(R"(\{"version":"[0-9]+"\})")))
        << text(*version);
    auto icon = provider().get("/favicon.png");
    ASSERT_TRUE(icon.has_value());
    ASSERT_GT(icon->size(), 24u);
    EXPECT_EQ(text(*icon).substr(0, 8), "\x89PNG\r\n\x1a\n");
    // 128 x 128, from the IHDR chunk
    EXPECT_EQ((*icon)[16] << 24 | (*icon)[17] << 16 | (*icon)[18] << 8 | (*icon)[19], 128);
    EXPECT_EQ((*icon)[20] << 24 | (*icon)[21] << 16 | (*icon)[22] << 8 | (*icon)[23], 128);
}

TEST(Assets, ScriptHashesCoverEveryScript) {
    std::size_t scripts = 0;
    // The bool adds 0 or 1, counting every .js entry.
    for (const auto& e : provider().entries()) scripts += e.path.ends_with(".js");
    const auto hashes = provider().script_hashes("/selector.html");
    EXPECT_EQ(hashes.size(), scripts);
    for (auto h : hashes) {
        // 43 base64 characters plus one '=' make 44, the encoded length of a 32-byte SHA-256
        // digest, quoted as a CSP source.
        EXPECT_TRUE(std::regex_match(std::string(h), std::regex(R"('sha256-[A-Za-z0-9+/]{43}=')")))
            << h;
    }
}

TEST(Assets, ContentTypeByKind) {
    EXPECT_EQ(content_type_for("/selector.html"), "text/html");
    EXPECT_EQ(content_type_for("/_app/immutable/entry/start.abc.js"), "text/javascript");
    EXPECT_EQ(content_type_for("/_app/immutable/assets/4.x.css"), "text/css");
    EXPECT_EQ(content_type_for("/_app/version.json"), "application/json");
    EXPECT_EQ(content_type_for("/favicon.png"), "image/png");
    EXPECT_EQ(content_type_for("/a.b/README"), "application/octet-stream");
}

TEST(Assets, CorruptStreamGivesNothing) {
    const uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00};
    EXPECT_FALSE(brotli_decompress(garbage, 10).has_value());
    // A good stream with the wrong expected size is refused too.
    const auto& e = provider().entries().front();
    // A valid stream is refused when the expected size is one byte short or one byte over, so the
    // output length must match exactly.
    EXPECT_FALSE(brotli_decompress({e.stored, e.stored_size}, e.file_size - 1).has_value());
    EXPECT_FALSE(brotli_decompress({e.stored, e.stored_size}, e.file_size + 1).has_value());
}

TEST(Assets, EmptyTableFindsNothing) {
    const AssetProvider empty(AssetTableDescriptor{});
    EXPECT_EQ(empty.find("/index.html"), nullptr);
    EXPECT_FALSE(empty.get("/index.html").has_value());
    EXPECT_TRUE(empty.entries().empty());
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// Index sets of several sizes built the way the embed tool builds them, then
// looked up through the provider: every path finds itself, nothing else
// finds anything.
TEST(Assets, PerfectHashFindsEveryKeyOfAnySet) {
    // The bucket count is n/5 rounded up: 26 and 27 both give 6 buckets, and 300 gives 60.
    for (std::size_t n : {1u, 2u, 5u, 26u, 27u, 300u}) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < n; ++i) {
            // Multiples of 7919 spread the names apart: 0, 7919, 15838 and so on.
            names.push_back("/_app/immutable/chunks/" + std::to_string(i * 7919) + ".js");
        }
        std::vector<std::string_view> paths(names.begin(), names.end());
        std::sort(paths.begin(), paths.end());
        const auto index = asset_index::build_index(paths);
        ASSERT_TRUE(index.has_value()) << n;
        EXPECT_EQ(index->displacements.size(), (n + 4) / 5);

        std::vector<AssetEntry> entries;
        // Entries carry no stored bytes, so only find() is exercised here, never get().
        for (auto p : paths) entries.push_back({p, nullptr, 0, 0});
        std::vector<AssetDisplacement> disp;
        for (auto [d1, d2] : index->displacements) disp.push_back({d1, d2});
        const AssetProvider provider(
            AssetTableDescriptor{entries, index->key, disp, index->slots, {}});
        for (const auto& e : entries) EXPECT_EQ(provider.find(e.path), &e) << e.path;
        // 1 is not a multiple of 7919, so this name is in no set.
        EXPECT_EQ(provider.find("/_app/immutable/chunks/1.js"), nullptr);
        EXPECT_EQ(provider.find("/"), nullptr);
    }
}

}  // namespace
}  // namespace vantrel
