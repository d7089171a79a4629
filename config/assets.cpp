/*
 * Looks up embedded assets by path in a perfect-hash table and inflates their Brotli-compressed
 * bytes. find hashes the path with the table's key, uses g to pick a displacement pair, turns that
 * into a slot whose value indexes the entries, then compares the stored path, because a path that
 * is not in the table still lands on some slot. get chains find with brotli_decompress, which
 * accepts only a stream that yields exactly the recorded file size.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include "config/asset_hash.h"

namespace vantrel {

const AssetEntry* AssetProvider::find(std::string_view path) const {
    const auto n = static_cast<uint32_t>(table_.slots.size());
    // Either table being empty would make a modulo below divide by zero, so the lookup stops here.
    if (n == 0 || table_.displacements.empty()) return nullptr;
    const auto h = asset_index::hash(table_.hash_key, path);
    const auto& d = table_.displacements[h.g % table_.displacements.size()];
    const uint16_t index = table_.slots[asset_index::slot(h, d.d1, d.d2, n)];
    // A slot value past the end of entries means no asset, not an error.
    if (index >= table_.entries.size()) return nullptr;
    const AssetEntry& entry = table_.entries[index];
    return entry.path == path ? &entry : nullptr;
}

std::optional<std::vector<uint8_t>> AssetProvider::get(std::string_view path) const {
    const AssetEntry* entry = find(path);
    if (!entry) return std::nullopt;
    return brotli_decompress({entry->stored, entry->stored_size}, entry->file_size);
}

// The path is not consulted: every caller gets the whole list of script hashes.
std::vector<std::string_view> AssetProvider::script_hashes(std::string_view) const {
    return {table_.script_hashes.begin(), table_.script_hashes.end()};
}

std::string_view content_type_for(std::string_view path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // A dot before the last slash belongs to a directory, so "a.b/file" counts as having no
    // extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    // Extensions are compared case-sensitively, so "x.HTML" gets application/octet-stream.
    const std::string_view ext = path.substr(dot + 1);
    if (ext == "html") return "text/html";
    if (ext == "js") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "json") return "application/json";
    if (ext == "png") return "image/png";
    return "application/octet-stream";
}

std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream,
                                                      std::size_t expected_size) {
    std::vector<uint8_t> out(expected_size);
    std::size_t out_size = expected_size;
    uint8_t none = 0;  // the decoder wants a valid pointer even for an empty file
    // The decoder fails when the stream holds more than the buffer takes, so
    // together with the size check a stream must yield exactly the file.
    const auto rc = BrotliDecoderDecompress(stream.size(), stream.data(), &out_size,
                                            out.empty() ? &none : out.data());
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != expected_size) return std::nullopt;
    return out;
}

}  // namespace vantrel
