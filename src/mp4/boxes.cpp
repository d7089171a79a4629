/*
 * Walks and patches MP4 box headers in memory, with every integer read and written big-endian.
 * parse_boxes lists one level of boxes, and find_box repeats it down a path of types.
 * patch_chunk_offsets walks the index with an explicit stack and hands each chunk table to
 * patch_table, which maps every offset through the Relocation table. Each size is checked against
 * the bytes left before it is used.
 */
#include "mp4/boxes.h"

#include <cstring>

namespace vantrel {
namespace {

uint32_t read_u32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t read_u64(const uint8_t* p) { return (uint64_t(read_u32(p)) << 32) | read_u32(p + 4); }

void write_u32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void write_u64(uint8_t* p, uint64_t v) {
    write_u32(p, uint32_t(v >> 32));
    write_u32(p + 4, uint32_t(v));
}

// A type given with other than four characters never matches.
bool type_is(const uint8_t* p, std::string_view fourcc) {
    return fourcc.size() == 4 && std::memcmp(p, fourcc.data(), 4) == 0;
}

Status patch_table(std::span<uint8_t> payload, size_t entry_width, std::span<const Relocation> table) {
    // The table starts with four bytes of version and flags, then the 32-bit entry count read
    // below.
    if (payload.size() < 8) return fail("damaged chunk table");
    const uint64_t count = read_u32(payload.data() + 4);
    // Dividing the room left by the entry width cannot overflow where count times width could.
    // Example: 24 bytes at width 4 hold 4 entries, so a count of 5 fails.
    if ((payload.size() - 8) / entry_width < count) return fail("damaged chunk table");
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* entry = payload.data() + 8 + i * entry_width;
        const uint64_t offset = entry_width == 4 ? read_u32(entry) : read_u64(entry);
        const Relocation* hit = nullptr;
        for (const Relocation& r : table) {
            // The first range that holds the offset wins; ranges are half-open.
            if (r.old_start <= offset && offset < r.old_end) {
                hit = &r;
                break;
            }
        }
        if (hit == nullptr) return fail("chunk points outside the media");
        // offset - old_start < size of the box, and new_start + size fits the new file
        const uint64_t moved = offset - hit->old_start + hit->new_start;
        if (entry_width == 4) {
            if (moved > UINT32_MAX) return fail("file too large for a 32-bit chunk table");
            write_u32(entry, uint32_t(moved));
        } else {
            write_u64(entry, moved);
        }
    }
    return {};
}

}  // namespace

bool BoxRecord::is(std::string_view fourcc) const { return type_is(type.data(), fourcc); }

Result<std::vector<BoxRecord>> parse_boxes(std::span<const uint8_t> data) {
    std::vector<BoxRecord> boxes;
    const uint64_t len = data.size();
    uint64_t p = 0;
    // Stops once fewer than 8 bytes remain; size never exceeds len - p, so this subtraction cannot
    // wrap.
    while (len - p >= 8) {
        BoxRecord box;
        box.start = p;
        std::memcpy(box.type.data(), data.data() + p + 4, 4);
        uint64_t size = read_u32(data.data() + p);
        if (size == 0) {
            size = len - p;
        } else if (size == 1) {
            if (len - p < 16) return fail("damaged MP4 index");
            box.header_len = 16;
            size = read_u64(data.data() + p + 8);
        }
        // Requiring size >= header_len keeps p moving forward, so the loop ends even on crafted
        // input.
        if (size < box.header_len || size > len - p) return fail("damaged MP4 index");
        box.size = size;
        boxes.push_back(box);
        p += size;
    }
    return boxes;
}

std::optional<std::span<const uint8_t>> find_box(std::span<const uint8_t> data,
                                                 std::span<const std::string_view> path) {
    if (path.empty()) return std::nullopt;
    auto boxes = parse_boxes(data);
    if (!boxes) return std::nullopt;
    for (const BoxRecord& box : *boxes) {
        // Only the first box of the wanted type is searched further; a later box of the same type
        // is never tried.
        if (!box.is(path.front())) continue;
        auto payload = data.subspan(box.start + box.header_len, box.size - box.header_len);
        if (path.size() == 1) return payload;
        return find_box(payload, path.subspan(1));
    }
    return std::nullopt;
}

std::optional<std::span<const uint8_t>> find_box(std::span<const uint8_t> data,
                                                 std::initializer_list<std::string_view> path) {
    return find_box(data, std::span<const std::string_view>(path.begin(), path.size()));
}

Status patch_chunk_offsets(std::span<uint8_t> index_payload, std::span<const Relocation> table) {
    // An explicit stack instead of recursion: nesting depth is bounded only by
    // the index size, and a crafted file must not exhaust the thread's stack.
    struct Level {
        size_t pos;
        size_t end;
    };
    std::vector<Level> stack{{0, index_payload.size()}};
    uint8_t* base = index_payload.data();
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.end - level.pos < 8) {
            stack.pop_back();
            continue;
        }
        const size_t p = level.pos;
        const uint64_t size = read_u32(base + p);
        // A size below 8, including the 0 and 1 forms that parse_boxes accepts, is refused here.
        if (size < 8 || size > level.end - p) return fail("damaged MP4 index");
        // The position moves on before any push_back, since the push can reallocate the vector and
        // leave `level` dangling.
        level.pos = p + size;
        const uint8_t* type = base + p + 4;
        // Only these four containers are entered; every other box, media data included, is stepped
        // over whole.
        if (type_is(type, "trak") || type_is(type, "mdia") || type_is(type, "minf") ||
            type_is(type, "stbl")) {
            stack.push_back({p + 8, p + size});  // invalidates `level`
        } else if (type_is(type, "stco") || type_is(type, "co64")) {
            const size_t width = type_is(type, "stco") ? 4 : 8;
            if (auto st = patch_table(index_payload.subspan(p + 8, size - 8), width, table); !st)
                return st;
        }
    }
    return {};
}

}  // namespace vantrel
