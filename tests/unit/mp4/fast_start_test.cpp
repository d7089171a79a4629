/*
 * Drives fast_start on MP4 files built in memory by the fixtures and written to a fresh temporary
 * folder per test, then reads the output back to check box order, sizes, relocated chunk offsets
 * and that those offsets still reach the same media bytes. The cases move the index ahead of the
 * media, leave a good layout alone, drop a sound track without samples, handle 64-bit and
 * open-ended boxes and several media boxes with gaps, and check that each failure leaves no
 * output. Further cases cover file system errors, refusing to write over the input, the
 * cross-file-system copy, a file shrinking mid-copy and a 32-bit offset overflow. top_types and
 * file_offsets parse the output back with parse_boxes and find_box.
 */
#include "mp4/fast_start.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "mp4/boxes.h"
#include "mp4/fast_start_internal.h"
#include "mp4_fixtures.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::testing;

// Each test gets its own temporary folder, with in_ as the recording and out_ as the fast-start
// target inside it.
class FastStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vantrel-mp4-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so tmpl then names the new folder.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        in_ = dir_ / "clip.mp4";
        out_ = dir_ / "clip.fast.mp4";
    }
    void TearDown() override {
        // With the error_code overload, a failed cleanup does not throw.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path dir_, in_, out_;
};

// Free boxes are kept here, so tests can see where free space ends up; an unparsable file gives
// one sentinel entry.
std::vector<std::string> top_types(const Bytes& file) {
    std::vector<std::string> out;
    auto boxes = parse_boxes(file);
    if (!boxes) return {"unparsable"};
    for (const BoxRecord& b : *boxes) out.emplace_back(b.type.begin(), b.type.end());
    return out;
}

// The chunk offsets of every track of the file's index, track by track.
std::vector<std::vector<uint64_t>> file_offsets(const Bytes& file) {
    // A track with neither table contributes an empty list, so the outer list still has one entry
    // per trak.
    std::vector<std::vector<uint64_t>> out;
    // find_box yields the body of the last named box, so child starts are relative to the moov
    // body, and the path below begins at trak itself.
    auto moov = find_box(file, {"moov"});
    if (!moov) return out;
    auto children = parse_boxes(*moov);
    if (!children) return out;
    for (const BoxRecord& c : *children) {
        if (!c.is("trak")) continue;
        auto track = moov->subspan(c.start, c.size);
        std::vector<uint64_t> offs;
        for (const char* kind : {"stco", "co64"}) {
            auto t = find_box(track, {"trak", "mdia", "minf", "stbl", kind});
            if (!t) continue;
            // stco entries are 4 bytes wide and co64 entries 8.
            const size_t w = std::string_view(kind) == "stco" ? 4 : 8;
            // The body starts with 4 bytes of version and flags and a 4-byte entry count; entries
            // follow from byte 8.
            for (uint32_t i = 0; i < get32(t->data() + 4); ++i) {
                const uint8_t* e = t->data() + 8 + i * w;
                offs.push_back(w == 4 ? get32(e) : get64(e));
            }
        }
        out.push_back(offs);
    }
    return out;
}

TEST_F(FastStartTest, MovesTheIndexBeforeTheMedia) {
    const Bytes head = ftyp();
    const Bytes data = media(400);
    const uint32_t m = uint32_t(head.size() + 8);  // first media byte
    // Video uses a 32-bit stco and sound a 64-bit co64, so both kinds of table must be relocated.
    const Bytes index = box("moov", cat({mvhd(), trak("vide", 2, stco({m, m + 100})),
                                         trak("soun", 1, co64({m + 300}))}));
    // The index comes after the media, the layout fast_start must rewrite.
    write_bytes(in_, cat({head, box("mdat", data), index}));

    auto r = fast_start(in_, out_);
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(*r, FastStart::rewritten);
    EXPECT_FALSE(fs::exists(in_));
    const Bytes out = read_bytes(out_);
    EXPECT_EQ(top_types(out), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    // Only the order of the input's boxes changes, so the total size is kept and nothing is
    // dropped.
    EXPECT_EQ(out.size(), head.size() + index.size() + data.size() + 8);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), out.begin()));
    const size_t mdat_at = head.size() + index.size();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + long(mdat_at + 8)));
    // Moving moov ahead of mdat pushes every media byte forward by the whole moov box, so m, the
    // first media byte, becomes m + index.size().
    const uint64_t grow = index.size();
    EXPECT_EQ(file_offsets(out), (std::vector<std::vector<uint64_t>>{
                                     {m + grow, m + 100 + grow}, {m + 300 + grow}}));
    // the chunks still point at the same media bytes
    EXPECT_EQ(out[m + grow], data[0]);
    EXPECT_EQ(out[m + 300 + grow], data[300]);
}

TEST_F(FastStartTest, LeavesAGoodLayoutAlone) {
    const Bytes head = ftyp();
    const uint32_t at = 1000;  // offsets are not looked at when nothing is rewritten
    // An 8-byte stsz body holds version, flags and the common sample size, but no sample count.
    Bytes short_stsz = box("stsz", Bytes{0, 0, 0, 0, 0, 0, 0, 0});
    Bytes sound_short_stsz = box(
        "trak", box("mdia", cat({hdlr("soun"), box("minf", box("stbl", cat({short_stsz, stco({})})))})));
    struct Case {
        const char* what;
        Bytes track;
    };
    // Every case already has moov before mdat, so only a droppable sound track could call for a
    // rewrite; none of these qualifies, being sound tracks with samples, tracks that are not
    // sound, or sound tracks whose sample count cannot be read.
    std::vector<Case> cases = {
        {"video and sound with samples", cat({trak("vide", 3, stco({at})), trak("soun", 2, stco({at}))})},
        {"track without hdlr and no samples", trak(std::nullopt, 0, stco({}))},
        {"video track without samples", trak("vide", 0, stco({}))},
        {"sound track whose stsz is short", sound_short_stsz},
        {"sound track without stsz",
         box("trak", box("mdia", cat({hdlr("soun"), box("minf", box("stbl", stco({})))})))},
    };
    for (const Case& c : cases) {
        const Bytes file = cat({head, box("moov", cat({mvhd(), c.track})), box("mdat", media(64))});
        write_bytes(in_, file);
        auto r = fast_start(in_, out_);
        ASSERT_TRUE(r) << c.what << ": " << to_string(r.error());
        EXPECT_EQ(*r, FastStart::not_needed) << c.what;
        // not_needed writes nothing and leaves the recording unchanged byte for byte.
        EXPECT_FALSE(fs::exists(out_)) << c.what;
        EXPECT_EQ(read_bytes(in_), file) << c.what;
    }
}

TEST_F(FastStartTest, DropsASoundTrackWithoutSamples) {
    const Bytes head = ftyp();
    const Bytes empty_sound = trak("soun", 0, stco({}));
    // stco entries have a fixed width, so a moov built with zero offsets already has its final
    // size; that size gives m, the first media byte behind the index.
    Bytes video_probe = box("moov", cat({mvhd(), trak("vide", 2, stco({0, 0})), empty_sound}));
    const uint32_t m = uint32_t(head.size() + video_probe.size() + 8);
    const Bytes video = trak("vide", 2, stco({m, m + 10}));
    const Bytes index = box("moov", cat({mvhd(), video, empty_sound}));
    ASSERT_EQ(index.size(), video_probe.size());
    const Bytes data = media(40);
    write_bytes(in_, cat({head, index, box("mdat", data)}));

    auto r = fast_start(in_, out_);
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(*r, FastStart::rewritten);
    EXPECT_FALSE(fs::exists(in_));
    const Bytes out = read_bytes(out_);
    EXPECT_EQ(top_types(out), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    auto moov = find_box(out, {"moov"});
    ASSERT_TRUE(moov);
    // moov here is the body, so adding its 8-byte header must give the old index less the dropped
    // trak.
    EXPECT_EQ(moov->size() + 8, index.size() - empty_sound.size());
    const uint64_t shrink = empty_sound.size();
    // The index stays ahead of the media but shrinks, so every offset moves back by the dropped
    // trak's size; m becomes m - shrink.
    EXPECT_EQ(file_offsets(out), (std::vector<std::vector<uint64_t>>{{m - shrink, m + 10 - shrink}}));
    EXPECT_EQ(out[m - shrink], data[0]);
}

TEST_F(FastStartTest, HandlesOpenAndLargeSizes) {
    const Bytes head = ftyp();
    const uint32_t m = uint32_t(head.size() + 16);  // after a 16-byte mdat header
    const Bytes data = media(100);
    // 64-bit media size, and an index box running to the end of the file
    const Bytes index_payload = cat({mvhd(), trak("vide", 1, stco({m + 5}))});
    // The mdat has a 16-byte header, and the moov has a size of 0, so it runs to the end of the
    // file.
    write_bytes(in_, cat({head, large_box("mdat", data), open_box("moov", index_payload)}));
    auto r = fast_start(in_, out_);
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(*r, FastStart::rewritten);
    Bytes out = read_bytes(out_);
    EXPECT_EQ(top_types(out), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    // The open moov is written back with its real size.
    const uint64_t new_index = index_payload.size() + 8;
    EXPECT_EQ(get32(out.data() + head.size()), new_index);  // always an 8-byte header
    // Offsets grow by the new moov size; the mdat keeps its 16-byte header, since m already counts
    // it.
    EXPECT_EQ(file_offsets(out), (std::vector<std::vector<uint64_t>>{{m + 5 + new_index}}));
    EXPECT_EQ(out[m + 5 + new_index], data[5]);

    // media running to the end of the file after an index with an empty sound track
    fs::remove(out_);
    const Bytes sound = trak("soun", 0, stco({}));
    // A probe with a placeholder offset gives the index size, as in the test above.
    Bytes probe = box("moov", cat({mvhd(), trak("vide", 1, stco({0})), sound}));
    const uint32_t m2 = uint32_t(head.size() + probe.size() + 8);
    const Bytes index2 = box("moov", cat({mvhd(), trak("vide", 1, stco({m2 + 7})), sound}));
    write_bytes(in_, cat({head, index2, open_box("mdat", data)}));
    r = fast_start(in_, out_);
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(*r, FastStart::rewritten);
    out = read_bytes(out_);
    EXPECT_EQ(top_types(out), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    // The output counts an 8-byte mdat header and the index less the dropped sound trak.
    EXPECT_EQ(out.size(), head.size() + index2.size() - sound.size() + 8 + data.size());
    // The single video offset moves back by the size of the dropped trak.
    EXPECT_EQ(file_offsets(out), (std::vector<std::vector<uint64_t>>{{m2 + 7 - sound.size()}}));
}

TEST_F(FastStartTest, RelocatesOffsetsIntoEveryCopiedBox) {
    const Bytes head = ftyp();
    const Bytes lead = box("free", media(16, 3));     // before the media: stays in place
    const Bytes first = box("mdat", media(50, 5));
    const Bytes gap = box("free", media(20, 7));
    const Bytes second = box("mdat", media(30, 9));
    const uint32_t lead_at = uint32_t(head.size()), first_at = lead_at + uint32_t(lead.size()),
                   gap_at = first_at + uint32_t(first.size()), second_at = gap_at + uint32_t(gap.size());
    // There is one chunk in each of lead, first, gap and second, each a few bytes past the start
    // of its box.
    const Bytes index = box("moov", cat({mvhd(), trak("vide", 4, stco({lead_at + 8, first_at + 9,
                                                                         gap_at + 10, second_at + 11}))}));
    // Five bytes follow the index, too short to be a box header.
    write_bytes(in_, cat({head, lead, first, gap, second, index, Bytes{1, 2, 3, 4, 5}}));

    auto r = fast_start(in_, out_);
    ASSERT_TRUE(r) << to_string(r.error());
    const Bytes out = read_bytes(out_);
    EXPECT_EQ(top_types(out), (std::vector<std::string>{"ftyp", "free", "moov", "mdat", "free", "mdat"}));
    const uint64_t g = index.size();
    // lead sits before the media and stays ahead of the moved index, so its offset is unchanged;
    // everything from the first mdat on shifts by g, the index size.
    EXPECT_EQ(file_offsets(out), (std::vector<std::vector<uint64_t>>{
                                     {lead_at + 8, first_at + 9 + g, gap_at + 10 + g, second_at + 11 + g}}));
    // the five trailing bytes are not copied
    EXPECT_EQ(out.size(), head.size() + lead.size() + index.size() + first.size() + gap.size() + second.size());
}

TEST_F(FastStartTest, FailsWithoutWritingAnything) {
    const Bytes head = ftyp();
    Bytes odd_type = box("free", {});
    // The size field becomes 4, below the 8-byte minimum.
    odd_type[3] = 4;  // size under 8
    // The first type byte becomes 0xFF, which is not valid UTF-8.
    odd_type[4] = 0xFF;
    // Size 1 announces a 64-bit size, but only 4 of its 8 bytes follow.
    const Bytes cut_large{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0};
    const Bytes whole = cat({head, box("mdat", media(100))});
    // The mdat claims 108 bytes, but the file stops 50 bytes after its start.
    const Bytes cut(whole.begin(), whole.begin() + long(head.size() + 50));
    const Bytes mdat10 = box("mdat", media(10));
    // moov_at is where the index starts, so moov_at + 4 points inside the index, not at media.
    const uint32_t moov_at = uint32_t(head.size() + mdat10.size());
    struct Case {
        const char* what;
        Bytes file;
        std::string error;
    };
    // The ftyp box is 24 bytes, so the broken box in the damage messages sits at 24; the 0xFF type
    // byte prints as the Unicode replacement character. Three bytes, too few for a header, read as
    // a file with no index rather than a damaged one.
    std::vector<Case> cases = {
        {"box cut off", cut, "damaged MP4: box mdat at 24"},
        {"size under 8, type not UTF-8", cat({head, odd_type, mdat10}), "damaged MP4: box \xEF\xBF\xBDree at 24"},
        {"64-bit header cut off", cat({head, cut_large}), "damaged MP4: box mdat at 24"},
        {"no index", cat({head, mdat10}), "MP4 has no index"},
        {"shorter than a header", Bytes{0, 0, 0}, "MP4 has no index"},
        {"no media", cat({head, box("moov", mvhd())}), "MP4 has no media"},
        {"cut-off 16-byte header in the index",
         cat({head, mdat10, box("moov", cat({mvhd(), cut_large}))}), "damaged MP4 index"},
        {"index child beyond the index",
         cat({head, mdat10, box("moov", Bytes{0, 0, 0, 50, 't', 'r', 'a', 'k'})}), "damaged MP4 index"},
        {"chunk inside the old index",
         cat({head, mdat10, box("moov", cat({mvhd(), trak("vide", 1, stco({moov_at + 4}))}))}),
         "chunk points outside the media"},
        {"chunk table cut short",
         cat({head, mdat10, box("moov", trak("vide", 1, box("stco", Bytes{0, 0, 0, 0, 0, 0, 0, 2})))}),
         "damaged chunk table"},
    };
    for (const Case& c : cases) {
        write_bytes(in_, c.file);
        write_bytes(out_, Bytes{9, 9, 9});  // a stale copy is removed too
        auto r = fast_start(in_, out_);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(to_string(r.error()), c.error) << c.what;
        // A failure leaves no output, and the recording stays intact.
        EXPECT_FALSE(fs::exists(out_)) << c.what;
        EXPECT_EQ(read_bytes(in_), c.file) << c.what;
    }
}

TEST_F(FastStartTest, ReportsFileSystemErrors) {
    auto r = fast_start(dir_ / "missing.mp4", out_);
    ASSERT_FALSE(r);
    // A missing input reports the system error text after a prefix.
    EXPECT_EQ(to_string(r.error()), "could not open the recording: No such file or directory");

    const Bytes file = cat({ftyp(), box("mdat", media(10)), box("moov", mvhd())});
    write_bytes(in_, file);
    r = fast_start(in_, dir_ / "no-such-dir" / "clip.fast.mp4");
    ASSERT_FALSE(r);
    // An output folder that does not exist reports the bare system error text.
    EXPECT_EQ(to_string(r.error()), "No such file or directory");
    EXPECT_EQ(read_bytes(in_), file);
}

TEST_F(FastStartTest, NeverWritesOverTheRecording) {
    const Bytes file = cat({ftyp(), box("mdat", media(10)), box("moov", mvhd())});
    write_bytes(in_, file);
    // The hard link is a second name for the same file, so matching the path text alone would not
    // catch it.
    fs::create_hard_link(in_, dir_ / "same.mp4");
    // There are three targets: the same path, the hard link, and the same path with a . segment.
    for (const fs::path& target : {in_, dir_ / "same.mp4", dir_ / "." / "clip.mp4"}) {
        auto r = fast_start(in_, target);
        ASSERT_FALSE(r) << target;
        EXPECT_EQ(to_string(r.error()), "the fast-start path is the recording itself");
        EXPECT_EQ(read_bytes(in_), file);
    }
}

TEST_F(FastStartTest, CopiesThroughTheBuffersAcrossFileSystems) {
    // The kernel copies only within one kind of file system; from tmpfs to
    // the test folder the boxes go through the buffers instead.
    std::string tmpl = "/dev/shm/vantrel-mp4-XXXXXX";
    // The test is skipped where /dev/shm is missing or no folder can be made in it.
    if (!fs::is_directory("/dev/shm") || mkdtemp(tmpl.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
    const fs::path shm = tmpl;
    const Bytes head = ftyp();
    // A little over 5 MiB, more media than one buffer holds.
    const Bytes data = media((5 << 20) + 123);
    const uint32_t m = uint32_t(head.size() + 8);
    // The second chunk sits 4 MiB into the media.
    const Bytes index = box("moov", cat({mvhd(), trak("vide", 2, stco({m, m + (4 << 20)}))}));
    const Bytes file = cat({head, box("mdat", data), index});
    write_bytes(shm / "clip.mp4", file);
    write_bytes(in_, file);
    auto across = fast_start(shm / "clip.mp4", out_);
    auto within = fast_start(in_, dir_ / "same-fs.mp4");
    std::error_code ec;
    // The shm folder is removed before any ASSERT can return early and leave it behind.
    fs::remove_all(shm, ec);
    ASSERT_TRUE(across) << to_string(across.error());
    ASSERT_TRUE(within) << to_string(within.error());
    const Bytes out = read_bytes(out_);
    // Nothing is dropped, so the output keeps the size of the input.
    EXPECT_EQ(out.size(), file.size());
    // Both copy routes give the same bytes.
    EXPECT_EQ(out, read_bytes(dir_ / "same-fs.mp4"));
    // The media lands behind ftyp, the moved index and the 8-byte mdat header.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + long(head.size() + index.size() + 8)));
}

TEST_F(FastStartTest, ARecordingThatShrinksDuringTheCopy) {
    const Bytes head = ftyp();
    // The index already comes first, but its empty sound track forces a rewrite and so a copy of
    // the media.
    const Bytes index = box("moov", cat({mvhd(), trak("soun", 0, stco({}))}));
    const Bytes file = cat({head, index, box("mdat", media(3 << 20))});  // past one buffer
    write_bytes(in_, file);
    // fast_start_observed runs the callback during the copy; it cuts the file to 1 MiB of media,
    // less than the mdat promises.
    auto r = fast_start_observed(in_, out_, [&] {
        fs::resize_file(in_, head.size() + index.size() + (1 << 20));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), "recording ended early");
    EXPECT_FALSE(fs::exists(out_));
    // The recording is kept, even though it was cut.
    EXPECT_TRUE(fs::exists(in_));
}

TEST_F(FastStartTest, A32BitChunkTableThatWouldOverflow) {
    // A sparse file: 4 GiB of media (never read) and an index at the end.
    const Bytes head = ftyp();
    // 2^32 + 64 bytes of media, more than a 32-bit size can hold.
    const uint64_t media_size = (uint64_t(1) << 32) + 64;
    const uint32_t near_end = 0xFFFFFFF0u;  // inside the media, 15 bytes below the 32-bit limit
    Bytes mdat_header;
    put32(mdat_header, 1);
    mdat_header.insert(mdat_header.end(), {'m', 'd', 'a', 't'});
    // The 64-bit size covers the 16-byte header and the media.
    put64(mdat_header, media_size + 16);
    write_bytes(in_, cat({head, mdat_header}));
    const uint64_t index_at = head.size() + 16 + media_size;
    // Growing the file to index_at leaves a hole where the media goes, and that hole is never
    // read.
    fs::resize_file(in_, index_at);
    // Moving this index ahead of the media adds its whole size, far more than 15 bytes, to
    // near_end, past what a 32-bit stco entry holds.
    const Bytes index = box("moov", cat({mvhd(), trak("vide", 1, stco({near_end}))}));
    {
        std::ofstream f(in_, std::ios::binary | std::ios::app);
        f.write(reinterpret_cast<const char*>(index.data()), std::streamsize(index.size()));
    }
    auto r = fast_start(in_, out_);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), "file too large for a 32-bit chunk table");
    EXPECT_FALSE(fs::exists(out_));
    // The recording keeps its length.
    EXPECT_EQ(fs::file_size(in_), index_at + index.size());
}

}  // namespace
}  // namespace vantrel
