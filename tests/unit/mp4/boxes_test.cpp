/*
 * Tests the MP4 box code in mp4/boxes.h on byte buffers built with the mp4_fixtures helpers.
 * parse_boxes must read 8-byte, 16-byte large and size-0 open headers, and refuse every damaged
 * size with one message. find_box follows a path of types through the first match at each level
 * and returns that box's payload. patch_chunk_offsets moves stco and co64 entries through a
 * relocation table, leaves chunk tables outside the track path alone, refuses what it cannot
 * patch, and copes with very deep nesting.
 */
#include "mp4/boxes.h"

#include <gtest/gtest.h>

#include "mp4_fixtures.h"
#include "util/error.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;

// Worked sizes: free is 8 + 4 = 12 at offset 0, the large mdat is 16 + 10 = 26 at offset 12, and
// the open skip starts at 38 and runs to the end, giving 8 + 3 = 11.
TEST(ParseBoxes, ReadsPlainLargeAndOpenSizes) {
    Bytes data = cat({box("free", Bytes(4, 0)), large_box("mdat", Bytes(10, 1)),
                      open_box("skip", Bytes(3, 2))});
    auto boxes = parse_boxes(data);
    ASSERT_TRUE(boxes) << to_string(boxes.error());
    ASSERT_EQ(boxes->size(), 3u);
    EXPECT_TRUE((*boxes)[0].is("free"));
    EXPECT_EQ((*boxes)[0].header_len, 8u);
    EXPECT_EQ((*boxes)[0].start, 0u);
    EXPECT_EQ((*boxes)[0].size, 12u);
    EXPECT_TRUE((*boxes)[1].is("mdat"));
    EXPECT_EQ((*boxes)[1].header_len, 16u);
    EXPECT_EQ((*boxes)[1].start, 12u);
    EXPECT_EQ((*boxes)[1].size, 26u);
    EXPECT_TRUE((*boxes)[2].is("skip"));
    EXPECT_EQ((*boxes)[2].start, 38u);
    EXPECT_EQ((*boxes)[2].size, 11u);  // to the end of the buffer
}

TEST(ParseBoxes, IgnoresFewerThanEightTrailingBytes) {
    // Seven trailing bytes cannot hold a header, so they are ignored rather than reported as
    // damage.
    Bytes data = cat({box("free", {}), Bytes{1, 2, 3, 4, 5, 6, 7}});
    auto boxes = parse_boxes(data);
    ASSERT_TRUE(boxes);
    EXPECT_EQ(boxes->size(), 1u);
    auto none = parse_boxes(Bytes{0, 0, 0});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(ParseBoxes, RefusesDamagedSizes) {
    struct Case {
        const char* what;
        Bytes data;
    };
    Bytes cut_large{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0};  // 12 of the 16 header bytes
    Bytes huge_large = large_box("mdat", {});
    huge_large[15] = 0xFF;  // 64-bit size beyond the buffer
    Bytes wrap_large = large_box("mdat", {});
    for (int i = 8; i < 16; ++i) wrap_large[size_t(i)] = 0xFF;  // p + size would overflow
    Bytes small_large = large_box("mdat", {});
    small_large[15] = 12;  // smaller than its own 16-byte header
    // Every case must be refused with the same "damaged MP4 index" message.
    std::vector<Case> cases = {
        {"size under the header", Bytes{0, 0, 0, 7, 'f', 'r', 'e', 'e'}},
        {"ends beyond the buffer", cat({box("free", {}), Bytes{0, 0, 0, 9, 'f', 'r', 'e', 'e'}})},
        {"cut-off 16-byte header", cat({box("free", {}), cut_large})},
        {"64-bit size beyond the buffer", huge_large},
        {"64-bit size overflowing", wrap_large},
        {"64-bit size under its header", small_large},
    };
    for (const Case& c : cases) {
        auto r = parse_boxes(c.data);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(to_string(r.error()), "damaged MP4 index") << c.what;
    }
}

TEST(FindBox, FollowsThePathToTheFirstMatch) {
    Bytes first_hdlr = hdlr("vide");
    Bytes data = cat({box("free", {}),
                      box("mdia", cat({box("mdhd", {}), first_hdlr, hdlr("soun")})),
                      box("mdia", hdlr("text"))});
    auto found = find_box(data, {"mdia", "hdlr"});
    ASSERT_TRUE(found);
    // found is the hdlr payload without its 8-byte header, so it is 8 bytes shorter, and the
    // handler type sits 8 bytes into it after the fields the hdlr fixture puts first.
    ASSERT_EQ(found->size(), first_hdlr.size() - 8);
    EXPECT_EQ(std::memcmp(found->data() + 8, "vide", 4), 0);

    EXPECT_FALSE(find_box(data, {"mdia", "stsd"}));
    EXPECT_FALSE(find_box(data, {"moov"}));
    // only the first "mdia" is searched
    Bytes later = cat({box("mdia", box("mdhd", {})), box("mdia", hdlr("soun"))});
    EXPECT_FALSE(find_box(later, {"mdia", "hdlr"}));
    // a level that does not parse gives none
    Bytes damaged = box("mdia", Bytes{0, 0, 0, 99, 'h', 'd', 'l', 'r'});
    EXPECT_FALSE(find_box(damaged, {"mdia", "hdlr"}));
    // A one-level path returns the top box's payload. An empty box yields an empty view, which
    // still counts as found.
    auto whole = find_box(data, {"free"});
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->empty());
}

Bytes index_with(const Bytes& chunk_table) {
    return cat({mvhd(), trak("vide", 2, chunk_table)});
}

// Offsets of the first table of `kind` found under the tracks of `payload`.
std::vector<uint64_t> offsets_in(const Bytes& payload, const char* kind) {
    auto table = find_box(payload, {"trak", "mdia", "minf", "stbl", kind});
    std::vector<uint64_t> out;
    if (!table) return out;
    // The entry count is read at payload bytes 4 to 7, after version and flags. Entries start at
    // byte 8, each 4 bytes wide for stco and 8 for co64.
    const uint32_t n = get32(table->data() + 4);
    const size_t w = std::string_view(kind) == "stco" ? 4 : 8;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = table->data() + 8 + i * w;
        out.push_back(w == 4 ? get32(e) : get64(e));
    }
    return out;
}

TEST(PatchChunkOffsets, MovesEachOffsetWithItsBox) {
    // Each Relocation maps an offset in [start, end) to offset - start + new start. For example,
    // 999 in [24, 1000) becomes 999 - 24 + 500 = 1475, while 1000 falls in the third entry and
    // becomes 2000.
    const std::vector<Relocation> table = {{0, 24, 0}, {24, 1000, 500}, {1000, 1100, 2000}};
    Bytes payload = cat({index_with(stco({24, 999, 1000, 1099})), trak("soun", 1, co64({30}))});
    ASSERT_TRUE(patch_chunk_offsets(payload, table));
    EXPECT_EQ(offsets_in(payload, "stco"), (std::vector<uint64_t>{500, 1475, 2000, 2099}));
    // the second track's co64 was patched too
    auto second = parse_boxes(payload);
    ASSERT_TRUE(second);
    Bytes track2(payload.begin() + long((*second)[2].start), payload.end());
    EXPECT_EQ(offsets_in(track2, "co64"), (std::vector<uint64_t>{506}));
}

TEST(PatchChunkOffsets, RefusesWhatItCannotPatch) {
    const std::vector<Relocation> table = {{0, 24, 0}, {24, 1000, 500}};
    // 150 maps to 150 - 100 + 4294967290 = 4294967340, which is above the 32-bit maximum of
    // 4294967295. stco must refuse it and co64 must store it.
    const std::vector<Relocation> far = {{100, 200, 4294967290ull}};
    Bytes short_table = box("stco", Bytes{0, 0, 0, 0, 0, 0, 0});
    Bytes missing_entries = stco({30, 40});
    missing_entries[15] = 3;  // count 3, two entries present
    Bytes large_header = cat({large_box("trak", {})});
    struct Case {
        const char* what;
        Bytes payload;
        std::vector<Relocation> table;
        const char* error;
    };
    // "Offset in no copied box" uses 1000, which [0, 24) and [24, 1000) both exclude. With an
    // empty table, no offset can be placed.
    std::vector<Case> cases = {
        {"payload under 8 bytes", index_with(short_table), table, "damaged chunk table"},
        {"fewer entries than counted", index_with(missing_entries), table, "damaged chunk table"},
        {"co64 entries cut", index_with(box("co64", Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0})),
         table, "damaged chunk table"},
        {"offset in no copied box", index_with(stco({1000})), table,
         "chunk points outside the media"},
        {"empty relocation table", index_with(stco({30})), {}, "chunk points outside the media"},
        {"stco beyond 32 bits", index_with(stco({150})), far,
         "file too large for a 32-bit chunk table"},
        {"box ends beyond its parent", cat({box("trak", Bytes{0, 0, 0, 20, 'm', 'd', 'i', 'a'})}),
         table, "damaged MP4 index"},
        {"64-bit size", large_header, table, "damaged MP4 index"},
        {"size 0", open_box("trak", {}), table, "damaged MP4 index"},
    };
    for (Case& c : cases) {
        auto r = patch_chunk_offsets(c.payload, c.table);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(to_string(r.error()), c.error) << c.what;
    }
    // co64 may go past 32 bits
    Bytes wide = index_with(co64({150}));
    ASSERT_TRUE(patch_chunk_offsets(wide, far));
    EXPECT_EQ(offsets_in(wide, "co64"), (std::vector<uint64_t>{4294967340ull}));
}

TEST(PatchChunkOffsets, SkipsOtherBoxesAndTrailingBytes) {
    const std::vector<Relocation> table = {{0, 100, 10}};
    // a chunk table outside the track hierarchy is not touched
    Bytes payload = cat({box("udta", stco({5000})), index_with(stco({50})), Bytes{1, 2, 3}});
    ASSERT_TRUE(patch_chunk_offsets(payload, table));
    EXPECT_EQ(offsets_in(payload, "stco"), (std::vector<uint64_t>{60}));
    EXPECT_EQ(get32(payload.data() + 24), 5000u);
}

TEST(PatchChunkOffsets, DeepNestingDoesNotExhaustTheStack) {
    const Bytes inner = stco({50});
    // 200000 trak headers are each sized to end exactly where their parent does, with the stco
    // innermost. The call must patch through every level without running out of stack, and the
    // final 4 bytes go from 50 to 60.
    const size_t depth = 200000;
    Bytes nested;
    nested.reserve(depth * 8 + inner.size());
    for (size_t i = 0; i < depth; ++i) {
        put32(nested, uint32_t((depth - i) * 8 + inner.size()));
        nested.insert(nested.end(), {'t', 'r', 'a', 'k'});
    }
    nested.insert(nested.end(), inner.begin(), inner.end());
    const std::vector<Relocation> table = {{0, 100, 10}};
    ASSERT_TRUE(patch_chunk_offsets(nested, table));
    EXPECT_EQ(get32(nested.data() + nested.size() - 4), 60u);
}

}  // namespace
}  // namespace vantrel
