#pragma once
// The embedded pages: a static, read-only table of brotli streams, one per
// file of the compiled front end, found by exact path through a perfect hash.
// The table is program data generated at build time by tools/embed_assets;
// nothing here copies it. Every method may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct AssetEntry {
    std::string_view path;           // "/selector.html": one leading "/", forward slashes
    const uint8_t* stored = nullptr; // brotli stream
    std::size_t stored_size = 0;
    std::size_t file_size = 0;       // bytes after decompression
};

struct AssetDisplacement {
    uint32_t d1 = 0;
    uint32_t d2 = 0;
};

// What the generated table hands to build_app_context. slots[i] is the
// index into entries of the path that hashes to slot i.
struct AssetTableDescriptor {
    std::span<const AssetEntry> entries;  // sorted by path
    uint64_t hash_key = 0;
    std::span<const AssetDisplacement> displacements;
    std::span<const uint16_t> slots;
    std::span<const std::string_view> script_hashes;  // "'sha256-...'" per script file
};

class AssetProvider {
public:
    explicit AssetProvider(const AssetTableDescriptor& table) : table_(table) {}

    // Nothing to prepare; kept so the shell's asset interface is complete.
    void setup() {}

    // The entry whose path equals `path` byte for byte, or null.
    const AssetEntry* find(std::string_view path) const;

    // The file's bytes, decompressed afresh on each call; nothing when the
    // path is not in the table.
    std::optional<std::vector<uint8_t>> get(std::string_view path) const;

    // Every entry of the table, sorted by path.
    std::span<const AssetEntry> entries() const { return table_.entries; }

    // The script hashes that apply to a page: those of every script file; no
    // page has hashes of its own.
    std::vector<std::string_view> script_hashes(std::string_view page_path) const;

private:
    AssetTableDescriptor table_;
};

// The content type a file is served with, by its extension: HTML page,
// script, style sheet, JSON or PNG image; "application/octet-stream" else.
std::string_view content_type_for(std::string_view path);

// Decompresses one brotli stream that must yield exactly expected_size bytes.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream,
                                                      std::size_t expected_size);

}  // namespace vantrel
