// embed_assets WEB_BUILD_DIR OUTPUT.cpp
//
// Turns the compiled pages into the program's asset table: every regular
// file under WEB_BUILD_DIR becomes one brotli stream (checked by decoding it
// again), indexed by a perfect hash over its path ("/" + the path relative to
// the directory, forward slashes), plus a SHA-256 hash text for each script.
// The output replaces the old one whole (written beside it, then renamed).
// A missing directory gives an empty table and a warning: the program then
// serves no pages.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "config/asset_hash.h"

namespace fs = std::filesystem;

namespace {

struct File {
    std::string path;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> stored;
};

struct Index {
    uint64_t key = 0;
    std::vector<std::pair<uint32_t, uint32_t>> displacements;
    std::vector<uint16_t> slots;
};

bool read_file(const fs::path& p, std::vector<uint8_t>& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool is_text(const std::string& path) {
    for (const char* ext : {".html", ".js", ".css", ".json", ".svg", ".txt"}) {
        if (path.ends_with(ext)) return true;
    }
    return false;
}

bool compress(File& f) {
    std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(f.bytes.size()) + 16);
    std::size_t out_size = out.size();
    const auto mode = is_text(f.path) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC;
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, f.bytes.size(),
                               f.bytes.data(), &out_size, out.data())) {
        return false;
    }
    out.resize(out_size);
    std::vector<uint8_t> check(f.bytes.size() + 1);
    std::size_t check_size = check.size();
    if (BrotliDecoderDecompress(out.size(), out.data(), &check_size, check.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        check_size != f.bytes.size() ||
        !std::equal(f.bytes.begin(), f.bytes.end(), check.begin())) {
        return false;
    }
    f.stored = std::move(out);
    return true;
}

std::string sha256_source(const std::vector<uint8_t>& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

// Hash-and-displace: keys go into buckets by g; the largest buckets are placed
// first, each with the first displacement pair that puts all of its keys on
// free slots. A new hash key is tried when a bucket finds no pair.
std::optional<Index> build_index(const std::vector<File>& files) {
    const auto n = static_cast<uint32_t>(files.size());
    if (n == 0) return Index{};
    constexpr uint32_t kLambda = 5;
    const uint32_t buckets = (n + kLambda - 1) / kLambda;
    uint64_t key = 0x5eed5eedull;
    for (int attempt = 0; attempt < 10000; ++attempt, key = vantrel::asset_index::mix64(key)) {
        std::vector<vantrel::asset_index::Hashes> hashes;
        for (const auto& f : files) hashes.push_back(vantrel::asset_index::hash(key, f.path));
        std::vector<std::vector<uint32_t>> members(buckets);
        for (uint32_t i = 0; i < n; ++i) members[hashes[i].g % buckets].push_back(i);
        std::vector<uint32_t> order(buckets);
        for (uint32_t b = 0; b < buckets; ++b) order[b] = b;
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return members[a].size() > members[b].size();
        });

        Index index;
        index.key = key;
        index.displacements.assign(buckets, {0, 0});
        index.slots.assign(n, UINT16_MAX);
        bool ok = true;
        for (uint32_t b : order) {
            bool placed = members[b].empty();
            for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
                for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                    std::vector<uint32_t> taken;
                    bool fits = true;
                    for (uint32_t i : members[b]) {
                        const uint32_t s = vantrel::asset_index::slot(hashes[i], d1, d2, n);
                        if (index.slots[s] != UINT16_MAX ||
                            std::find(taken.begin(), taken.end(), s) != taken.end()) {
                            fits = false;
                            break;
                        }
                        taken.push_back(s);
                    }
                    if (!fits) continue;
                    for (std::size_t k = 0; k < taken.size(); ++k) {
                        index.slots[taken[k]] = static_cast<uint16_t>(members[b][k]);
                    }
                    index.displacements[b] = {d1, d2};
                    placed = true;
                }
            }
            if (!placed) {
                ok = false;
                break;
            }
        }
        if (ok) return index;
    }
    return std::nullopt;
}

std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string render(const std::vector<File>& files, const Index& index,
                   const std::vector<std::string>& script_hashes) {
    std::ostringstream o;
    o << "// Generated by tools/embed_assets from the compiled pages. Do not edit.\n"
         "#include \"config/assets.h\"\n\nnamespace vantrel {\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        o << "// " << files[i].path << ": " << files[i].bytes.size() << " bytes\n";
        o << "constexpr uint8_t kData" << i << "[] = {";
        const auto& s = files[i].stored;
        for (std::size_t k = 0; k < s.size(); ++k) {
            if (k % 20 == 0) o << "\n    ";
            o << static_cast<unsigned>(s[k]) << ",";
        }
        o << "\n};\n";
    }
    o << "\nconstexpr AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        o << "    {" << c_string(files[i].path) << ", kData" << i << ", sizeof kData" << i << ", "
          << files[i].bytes.size() << "},\n";
    }
    if (files.empty()) o << "    {},\n";
    o << "};\n\nconstexpr AssetDisplacement kDisplacements[] = {\n";
    for (auto [d1, d2] : index.displacements) o << "    {" << d1 << ", " << d2 << "},\n";
    if (index.displacements.empty()) o << "    {},\n";
    o << "};\n\nconstexpr uint16_t kSlots[] = {";
    for (std::size_t i = 0; i < index.slots.size(); ++i) {
        o << (i % 16 == 0 ? "\n    " : " ") << index.slots[i] << ",";
    }
    if (index.slots.empty()) o << "0,";
    o << "\n};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& h : script_hashes) o << "    " << c_string(h) << ",\n";
    if (script_hashes.empty()) o << "    {},\n";
    o << "};\n\n}  // namespace\n\n"
         "extern const AssetTableDescriptor kEmbeddedAssets;\n"
         "constinit const AssetTableDescriptor kEmbeddedAssets{\n"
      << "    std::span<const AssetEntry>(kEntries, " << files.size() << "),\n"
      << "    " << index.key << "ull,\n"
      << "    std::span<const AssetDisplacement>(kDisplacements, " << index.displacements.size()
      << "),\n"
      << "    std::span<const uint16_t>(kSlots, " << index.slots.size() << "),\n"
      << "    std::span<const std::string_view>(kScriptHashes, " << script_hashes.size() << "),\n"
      << "};\n\n}  // namespace vantrel\n";
    return o.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: embed_assets WEB_BUILD_DIR OUTPUT.cpp\n");
        return 2;
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "embed_assets: libsodium did not start\n");
        return 1;
    }
    const fs::path root = argv[1];
    const fs::path output = argv[2];

    std::vector<File> files;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        std::fprintf(stderr, "embed_assets: warning: %s is missing, the table is empty "
                             "(build the pages with `make web`)\n", root.c_str());
    } else {
        for (auto it = fs::recursive_directory_iterator(root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            File f;
            f.path = "/" + fs::relative(it->path(), root, ec).generic_string();
            if (ec || !read_file(it->path(), f.bytes)) {
                std::fprintf(stderr, "embed_assets: cannot read %s\n", it->path().c_str());
                return 1;
            }
            files.push_back(std::move(f));
        }
        if (ec) {
            std::fprintf(stderr, "embed_assets: cannot list %s: %s\n", root.c_str(),
                         ec.message().c_str());
            return 1;
        }
    }
    if (files.size() >= UINT16_MAX) {
        std::fprintf(stderr, "embed_assets: too many files\n");
        return 1;
    }
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.path < b.path; });

    std::vector<std::string> script_hashes;
    for (auto& f : files) {
        if (!compress(f)) {
            std::fprintf(stderr, "embed_assets: cannot compress %s\n", f.path.c_str());
            return 1;
        }
        if (f.path.ends_with(".js")) script_hashes.push_back(sha256_source(f.bytes));
    }
    const auto index = build_index(files);
    if (!index) {
        std::fprintf(stderr, "embed_assets: no perfect hash found\n");
        return 1;
    }

    const std::string text = render(files, *index, script_hashes);
    const fs::path tmp = output.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "embed_assets: cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    fs::rename(tmp, output, ec);
    if (ec) {
        std::fprintf(stderr, "embed_assets: cannot write %s: %s\n", output.c_str(),
                     ec.message().c_str());
        return 1;
    }
    return 0;
}
