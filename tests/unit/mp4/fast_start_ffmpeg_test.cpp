// fast_start on files made by the real encoder (ffmpeg), checked by ffprobe
// and a full decode.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "mp4/boxes.h"
#include "mp4/fast_start.h"
#include "mp4_fixtures.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::testing;

// Runs a fixed command line (no outside input in it); returns its stdout.
std::string run(const std::string& cmd, int* status) {
    // Reads the pipe in 4 KiB pieces until end of stream; stderr is in the result only when the
    // command itself redirects it, as the callers do with 2>&1.
    std::string out;
    // The pclose deleter closes the pipe if the function leaves early; when popen fails, the
    // status is -1 and the output is empty.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) {
        *status = -1;
        return out;
    }
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
    *status = pclose(p.release());
    return out;
}

// The top-level box types, free-space boxes left out.
std::vector<std::string> top_types(const fs::path& path) {
    const Bytes file = read_bytes(path);
    std::vector<std::string> out;
    auto boxes = parse_boxes(file);
    // A parse failure yields one sentinel entry, so the order checks fail visibly instead of
    // comparing against an empty list.
    if (!boxes) return {"unparsable"};
    for (const BoxRecord& b : *boxes) {
        // Skipping free boxes lets the tests require moov right after ftyp whether or not the file
        // holds free space.
        if (!b.is("free")) out.emplace_back(b.type.begin(), b.type.end());
    }
    return out;
}

// `bytes` (a box) rebuilt with every sample table under trak/mdia/minf/stbl
// emptied, as an encoder leaves a track that never got a sample.
Bytes with_empty_sample_tables(std::span<const uint8_t> bytes) {
    auto boxes = parse_boxes(bytes);
    // Anything but exactly one box yields an empty result, which the caller splices in as nothing.
    if (!boxes || boxes->size() != 1) return {};
    const BoxRecord& b = boxes->front();
    const std::string type(b.type.begin(), b.type.end());
    // payload is the box body after its 8- or 16-byte header.
    auto payload = bytes.subspan(b.header_len, b.size - b.header_len);
    if (type == "stts" || type == "stsc" || type == "stco" || type == "co64") {
        // Eight zero bytes: version and flags, then an entry count of 0.
        return box(type.c_str(), Bytes{0, 0, 0, 0, 0, 0, 0, 0});
    }
    // Twelve zero bytes: version and flags, a common sample size of 0 and a sample count of 0.
    if (type == "stsz") return box("stsz", Bytes(12, 0));
    // Optional tables are dropped outright by returning no bytes.
    if (type == "stss" || type == "ctts" || type == "sgpd" || type == "sbgp") return {};
    // Boxes off the trak/mdia/minf/stbl path are copied unchanged.
    if (type != "trak" && type != "mdia" && type != "minf" && type != "stbl") {
        return Bytes(bytes.begin(), bytes.end());
    }
    // Containers are rebuilt child by child; box() writes a fresh 8-byte header, so each enclosing
    // size follows the shrunken contents.
    auto children = parse_boxes(payload);
    Bytes inner;
    for (const BoxRecord& c : *children) {
        Bytes part = with_empty_sample_tables(payload.subspan(c.start, c.size));
        inner.insert(inner.end(), part.begin(), part.end());
    }
    return box(type.c_str(), inner);
}

// Gives each test a fresh temporary folder and helpers that run ffprobe and ffmpeg on files in it.
class FastStartFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so tmpl then names the created folder.
        std::string tmpl = (fs::temp_directory_path() / "vantrel-mp4ff-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }
    // Single quotes keep the shell from splitting or expanding the temporary path.
    std::string q(const fs::path& p) { return "'" + p.string() + "'"; }
    std::string streams(const fs::path& p) {
        int st = 0;
        // Gives one CSV line per stream without section names; comparing it before and after shows
        // that fast_start kept every stream and its frame count.
        std::string out = run("ffprobe -v error -show_entries stream=index,codec_type,codec_name,width,"
                              "height,nb_frames -of csv=p=0 " + q(p), &st);
        EXPECT_EQ(st, 0) << out;
        return out;
    }
    // Decodes every frame; returns the number of video frames, or -1 on a decode error.
    int decode(const fs::path& p) {
        int st = 0;
        // -xerror makes ffmpeg stop with a failing status on the first decode error, and the null
        // muxer discards the frames, so any text on the merged stderr is a failure.
        std::string err = run("ffmpeg -v error -xerror -i " + q(p) + " -f null - 2>&1", &st);
        EXPECT_EQ(st, 0) << err;
        EXPECT_EQ(err, "");
        // -count_frames decodes the first video stream to count its frames, so std::stoi turns an
        // output such as 90 and a newline into 90.
        std::string frames = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                 "stream=nb_read_frames -of csv=p=0 " + q(p), &st);
        return st == 0 ? std::stoi(frames) : -1;
    }

    fs::path dir_;
};

TEST_F(FastStartFfmpeg, VideoAndSoundWithTheIndexAtTheEnd) {
    const fs::path in = dir_ / "clip.mp4", out = dir_ / "clip.fast.mp4";
    int st = 0;
    // 3 seconds at 30 frames per second gives the 90 frames expected below; -g 15 puts a key frame
    // every 15 frames.
    std::string log = run("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=30:duration=3 "
                          "-f lavfi -i sine=frequency=440:duration=3 -c:v libx264 -preset ultrafast "
                          "-g 15 -c:a aac -shortest " + q(in) + " 2>&1", &st);
    ASSERT_EQ(st, 0) << log;
    // The muxer writes the index after the media, so fast_start has work to do.
    ASSERT_EQ(top_types(in).back(), "moov");
    const std::string before = streams(in);

    auto r = fast_start(in, out);
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(*r, FastStart::rewritten);
    // After a rewrite the input file is gone.
    EXPECT_FALSE(fs::exists(in));
    const auto order = top_types(out);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], "ftyp");
    EXPECT_EQ(order[1], "moov");
    EXPECT_NE(std::find(order.begin(), order.end(), "mdat"), order.end());
    EXPECT_EQ(streams(out), before);
    EXPECT_EQ(decode(out), 90);

    // a second run has nothing to do
    const fs::path again = dir_ / "again.mp4";
    r = fast_start(out, again);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, FastStart::not_needed);
    EXPECT_FALSE(fs::exists(again));
}

TEST_F(FastStartFfmpeg, AnEmptySoundTrackIsDropped) {
    const fs::path in = dir_ / "clip.mp4", out = dir_ / "clip.fast.mp4";
    int st = 0;
    // 2 seconds at 30 frames per second gives the 60 video frames checked below.
    std::string log = run("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=30:duration=2 "
                          "-f lavfi -i sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast "
                          "-c:a aac -shortest " + q(in) + " 2>&1", &st);
    ASSERT_EQ(st, 0) << log;
    // ffmpeg's muxer leaves out a track without samples; the capture encoder
    // writes one when no sound arrived. Empty the sound track of the index
    // (at the end of the file) the way that encoder leaves it.
    const Bytes raw = read_bytes(in);
    auto top = parse_boxes(raw);
    ASSERT_TRUE(top);
    ASSERT_TRUE(top->back().is("moov"));
    const BoxRecord moov = top->back();
    // The moov body starts 8 bytes in, after its size and type.
    auto moov_payload = std::span<const uint8_t>(raw).subspan(moov.start + 8, moov.size - 8);
    auto children = parse_boxes(moov_payload);
    ASSERT_TRUE(children);
    Bytes new_payload;
    int sound_tracks = 0;
    for (const BoxRecord& c : *children) {
        auto child = moov_payload.subspan(c.start, c.size);
        // Skipping the trak header, find_box yields the hdlr body, whose handler type sits at byte
        // 8, after version, flags and the pre-defined field.
        auto handler = find_box(child.subspan(8), {"mdia", "hdlr"});
        Bytes part(child.begin(), child.end());
        if (c.is("trak") && handler && std::memcmp(handler->data() + 8, "soun", 4) == 0) {
            part = with_empty_sample_tables(child);
            ++sound_tracks;
        }
        new_payload.insert(new_payload.end(), part.begin(), part.end());
    }
    ASSERT_EQ(sound_tracks, 1);
    // Everything before moov is kept, so no chunk offset changes; only the last box shrinks.
    Bytes edited(raw.begin(), raw.begin() + long(moov.start));
    const Bytes new_moov = box("moov", new_payload);
    edited.insert(edited.end(), new_moov.begin(), new_moov.end());
    write_bytes(in, edited);
    // ffprobe still lists the emptied audio track, without a frame count.
    EXPECT_EQ(streams(in), "0,h264,video,320,240,60\n1,aac,audio,N/A\n");

    auto r = fast_start(in, out);
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(*r, FastStart::rewritten);
    const auto order = top_types(out);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], "ftyp");
    EXPECT_EQ(order[1], "moov");
    // After fast_start only the video stream is left.
    EXPECT_EQ(streams(out), "0,h264,video,320,240,60\n");
    EXPECT_EQ(decode(out), 60);
}

}  // namespace
}  // namespace vantrel
