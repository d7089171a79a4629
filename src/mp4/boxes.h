#pragma once
// Reading and patching the box structure of an MP4 (ISO base media file)
// index held in memory. Pure functions over caller-owned buffers; any thread.
// Nothing here reads outside the buffer it is given, whatever its bytes.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vantrel {

using FourCC = std::array<uint8_t, 4>;

// One box found in a buffer (or, for the top-level scan of a file, in the file).
struct BoxRecord {
    uint64_t header_len = 8;  // 8, or 16 for a 64-bit size
    FourCC type{};
    uint64_t start = 0;  // offset of the box's first header byte
    uint64_t size = 0;   // whole box, header included

    bool is(std::string_view fourcc) const;
};

// One top-level box copied into the rewritten file: [old_start, old_end) in
// the recording, beginning at new_start in the new file.
struct Relocation {
    uint64_t old_start = 0;
    uint64_t old_end = 0;
    uint64_t new_start = 0;
};

// The boxes that follow each other in `data`, in order. Size 0 runs to the end
// of `data`; size 1 takes the 64-bit size after the type. Fewer than 8 bytes
// left over at the end are ignored. Error: "damaged MP4 index".
Result<std::vector<BoxRecord>> parse_boxes(std::span<const uint8_t> data);

// The payload of the box reached by following `path` (four-character types)
// from the boxes of `data`: at each level the first box of the wanted type.
// None when a level is missing or does not parse. The span points into `data`.
std::optional<std::span<const uint8_t>> find_box(std::span<const uint8_t> data,
                                                 std::span<const std::string_view> path);
std::optional<std::span<const uint8_t>> find_box(std::span<const uint8_t> data,
                                                 std::initializer_list<std::string_view> path);

// Rewrites in place every chunk offset of the "stco"/"co64" tables under the
// "trak"/"mdia"/"minf"/"stbl" boxes of `index_payload` (the index box's
// payload) to where `table` moves it. Only 32-bit box sizes are accepted.
// Errors: "damaged MP4 index", "damaged chunk table", "chunk points outside
// the media", "file too large for a 32-bit chunk table". After an error the
// buffer is partly patched and must be discarded.
Status patch_chunk_offsets(std::span<uint8_t> index_payload, std::span<const Relocation> table);

}  // namespace vantrel
