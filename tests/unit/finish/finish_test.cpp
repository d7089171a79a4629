// Finishing a recording and saving it into Videos/Vantrel.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "core/app.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_dialogs.h"
#include "fakes/fake_encoder.h"
#include "fakes/fake_folders.h"
#include "fakes/fake_shell.h"
#include "recorder/finish.h"
#include "recorder/recorder.h"
#include "recorder/session.h"
#include "util/time_format.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp replaces the six X's in place and creates the folder. It returns null on failure, which
// becomes an empty path; callers test for that to skip.
fs::path make_temp_dir(const std::string& base) {
    std::string tmpl = base + "/vantrel-finish-test-XXXXXX";
    char* p = ::mkdtemp(tmpl.data());
    return p ? fs::path(p) : fs::path();
}

// Parents are created first, so tests can place files in Videos/Vantrel or tmp/vantrel before
// anything else has made those folders.
void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The top-level box types of an MP4 file, in order.
std::vector<std::string> top_boxes(const fs::path& p) {
    std::string s = read_file(p);
    std::vector<std::string> out;
    size_t at = 0;
    // Each header is a 4-byte big-endian size followed by a 4-byte type. The walk stops once fewer
    // than 8 bytes are left.
    while (at + 8 <= s.size()) {
        // For example, the bytes 00 00 00 18 give a size of 24, so the next header is read 24
        // bytes further on.
        uint64_t size = (uint64_t(uint8_t(s[at])) << 24) | (uint64_t(uint8_t(s[at + 1])) << 16) |
                        (uint64_t(uint8_t(s[at + 2])) << 8) | uint64_t(uint8_t(s[at + 3]));
        out.push_back(s.substr(at + 4, 4));
        // A size under 8, such as 0 (runs to the end) or 1 (a 64-bit size follows), cannot be
        // stepped over. Its type is recorded and the walk ends there.
        if (size < 8) break;
        at += size;
    }
    return out;
}

// Matches the name a clip is saved under: date and time of saving, with dots between hour, minute
// and second. A numbered name such as "... (2).mp4" does not match.
const std::regex kSavedName(R"(Vantrel \d{4}-\d{2}-\d{2} at \d{2}\.\d{2}\.\d{2}\.mp4)");

struct FinishHarness {
    FinishHarness() : root(make_temp_dir("/tmp")), folders(root) {
        app.state = std::make_unique<AppState>();
        app.shell = &shell;
        app.folders = &folders;
        app.dialogs = &dialogs;
        // The lambda captures this, so the harness must stay where it was built; a copy would
        // still read the original's clock.
        app.now = [this] { return clock; };
        for (const char* label : {"toolbar", "border", "camera"}) {
            WindowOptions o;
            o.label = label;
            (void)shell.build_window(o);
        }
    }
    ~FinishHarness() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(root, ec);
    }
    bool close_requested(const char* label) {
        // A missing window, or one that is not a FakeWindow, casts to null and counts as not asked
        // to close.
        auto w = std::dynamic_pointer_cast<fakes::FakeWindow>(shell.get_window(label));
        return w && w->close_requested();
    }
    // The default bytes are not an MP4, so finishing takes the path where the fast-start rewrite
    // fails and the file is saved as recorded.
    fs::path temp_recording(const std::string& bytes = "not an mp4 at all") {
        fs::path p = root / "tmp" / "vantrel" / "20261215-101010-123.mp4";
        write_file(p, bytes);
        return p;
    }
    // Takes the same mutex that guards current_recording, then replaces whatever recording was
    // held.
    void hold(Recording rec) {
        std::lock_guard lock(app.state->current_recording.mutex);
        app.state->current_recording.value = std::move(rec);
    }
    // Holds a recording started `since_start` ago whose capture runs through
    // a real Recorder on the fake encoder; one frame has been recorded, or
    // none when `with_frame` is false.
    std::shared_ptr<Recorder> hold_captured(MonoDuration since_start, bool with_frame = true) {
        // This is the same name temp_recording uses, so tests that check the kept file look in one
        // place whichever helper made it.
        fs::path path = root / "tmp" / "vantrel" / "20261215-101010-123.mp4";
        fs::create_directories(path.parent_path());
        auto made = create_recorder(encoders, {path, std::make_shared<std::atomic<bool>>(false),
                                               {0, 0, 16, 16}, app.now});
        EXPECT_TRUE(made);
        std::shared_ptr<Recorder> recorder = *made;
        fakes::FakeFrame frame(16, 16, 0);
        if (with_frame) {
            EXPECT_TRUE(recorder->on_frame(frame));
        }
        Recording rec;
        rec.path = path;
        // started lies since_start before the harness clock, so later clock advances lengthen the
        // recording unless its capture has already ended.
        rec.started = clock - since_start;
        rec.region = Region{0, 0, 16, 16};
        rec.session.emplace();
        // The held capture control shares the recorder, so the session keeps it alive after a test
        // drops its own pointer.
        rec.session->capture = std::make_unique<fakes::HeldCaptureControl>(recorder, Status{}, nullptr);
        hold(std::move(rec));
        return recorder;
    }
    // Makes the next frame fail, as a full disk makes the encoder refuse it.
    void fail_a_frame(Recorder& recorder) {
        // last() is the fake encoder made for the recorder just created. fail_video makes its next
        // video write fail, and on_frame reports that as false.
        encoders.last()->fail_video = true;
        fakes::FakeFrame frame(16, 16, 0);
        frame.set_time(1'000'000);
        EXPECT_FALSE(recorder.on_frame(frame));
    }

    // root is declared before folders, which the constructor builds from it, so it must stay first
    // for the initialisation order to hold.
    fs::path root;
    testing::FakeFolders folders;
    fakes::FakeShell shell;
    fakes::FakeDialogs dialogs;
    fakes::FakeEncoderFactory encoders;
    App app;
    // Starting 1000 s past the zero instant keeps every clock - since_start used here after that
    // zero instant.
    MonoInstant clock = MonoInstant{} + 1000s;
};

// With nothing held, finishing still returns to idle and asks all three windows to close.
TEST(FinishRecording, NothingHeld) {
    FinishHarness h;
    auto reply = finish_recording(h.app);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "not recording");
    EXPECT_TRUE(std::holds_alternative<PhaseIdle>(h.app.state->phase.get()));
    EXPECT_TRUE(h.close_requested("toolbar"));
    EXPECT_TRUE(h.close_requested("border"));
    EXPECT_TRUE(h.close_requested("camera"));
    EXPECT_TRUE(h.dialogs.messages().empty());  // nothing was recorded, nothing to tell
}

TEST(FinishRecording, ASecondDoneLeavesTheClipBeingFinishedAlone) {
    // While a clip is saving or uploading, a second finish must leave the phase as it was and
    // close no window.
    for (Phase phase : {Phase{PhaseSaving{}}, Phase{PhaseUploading{0.3}}}) {
        FinishHarness h;
        h.app.state->phase.set(phase);
        auto reply = finish_recording(h.app);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "not recording");
        EXPECT_EQ(h.app.state->phase.get().index(), phase.index());
        for (const char* label : {"toolbar", "border", "camera"}) EXPECT_FALSE(h.close_requested(label)) << label;
    }
}

TEST(FinishRecording, AClipNotSavedAfterACancelLeavesTheNextRecordingsWindows) {
    FinishHarness h;
    Recording first;
    first.path = h.temp_recording();
    first.started = h.clock - 5s;
    h.hold(std::move(first));
    auto taken = take_for_finish(h.app);  // Done: the clip is being saved
    ASSERT_TRUE(taken);
    // Cancel while it is saved; the user starts the next recording, whose
    // windows carry the same labels.
    ASSERT_TRUE(cancel_recording(h.app));
    // Runs what cancel_recording queued on the shell before the next recording's windows, which
    // carry the same labels, are built.
    h.shell.run_queued();
    for (const char* label : {"toolbar", "border"}) {
        WindowOptions o;
        o.label = label;
        ASSERT_TRUE(h.shell.build_window(o));
    }
    Recording next;
    next.path = h.root / "tmp" / "vantrel" / "20261215-101020-456.mp4";
    h.hold(std::move(next));

    h.folders.resolvable = false;  // the first clip cannot be saved
    auto reply = finish_taken(h.app, std::move(*taken));
    ASSERT_FALSE(reply);
    // The failed save of the cancelled clip still shows its one error box. The windows and the
    // recording now held belong to the next recording, so they stay.
    EXPECT_EQ(h.dialogs.errors().size(), 1u);
    EXPECT_FALSE(h.close_requested("toolbar"));
    EXPECT_FALSE(h.close_requested("border"));
    std::lock_guard lock(h.app.state->current_recording.mutex);
    EXPECT_TRUE(h.app.state->current_recording.value);
}

// Each case's error text is checked on its own and also inside the dialog, which wraps it between
// the fixed opening line and the kept path.
TEST(FinishRecording, AFailedFinishKeepsTheRecordingAndSaysWhere) {
    struct Case {
        const char* what;
        std::function<void(FinishHarness&)> arrange;
        const char* error;
    };
    const Case cases[] = {
        {"no Videos folder",
         [](FinishHarness& h) {
             Recording rec;
             rec.path = h.temp_recording();
             rec.started = h.clock - 5s;
             h.hold(std::move(rec));
             h.folders.resolvable = false;
         },
         "no Videos folder: unknown path"},
        {"a file the encoder cannot close",
         [](FinishHarness& h) {
             // Six seconds in, one frame is recorded and then one fails. fail_finish then makes
             // closing the file fail, which is the error the case expects.
             auto recorder = h.hold_captured(6s);
             h.fail_a_frame(*recorder);
             h.encoders.last()->fail_finish = true;
         },
         "could not finish the video file: the muxer failed"},
    };
    for (const auto& c : cases) {
        FinishHarness h;
        c.arrange(h);
        auto reply = finish_recording(h.app);
        ASSERT_FALSE(reply) << c.what;
        EXPECT_EQ(reply.error(), c.error) << c.what;
        EXPECT_TRUE(std::holds_alternative<PhaseIdle>(h.app.state->phase.get())) << c.what;
        EXPECT_TRUE(h.close_requested("toolbar")) << c.what;
        EXPECT_FALSE(h.app.state->current_recording.value.has_value()) << c.what;  // the next one can start
        // Nothing is lost: the recording stays in the temporary folder, and
        // the box that outlives the toolbar says so.
        fs::path kept = h.root / "tmp" / "vantrel" / "20261215-101010-123.mp4";
        EXPECT_TRUE(fs::exists(kept)) << c.what;
        EXPECT_FALSE(fs::exists(h.root / "Videos" / "Vantrel")) << c.what;
        EXPECT_EQ(h.dialogs.errors(),
                  std::vector<std::string>{std::string("The recording could not be saved.\n\n") + c.error +
                                           "\n\nWhat was recorded is kept in " + kept.string()})
            << c.what;
        // The only message shown is the error box: nothing informational comes with it.
        EXPECT_EQ(h.dialogs.messages(), h.dialogs.errors()) << c.what;
    }
}

// told is what the dialog appends: nothing when no frame came, or the capture error after a blank
// line when a frame could not be read.
TEST(FinishRecording, ARecordingWithoutAPictureIsNeitherSavedNorShared) {
    struct Case {
        const char* what;
        bool screen_unreadable;
        const char* error;
        const char* told;
    } cases[] = {
        {"no frame came", false, "nothing was recorded", ""},
        {"the screen could not be read", true, "nothing was recorded: the frame cannot be mapped",
         "\n\nthe frame cannot be mapped"},
    };
    for (const auto& c : cases) {
        FinishHarness h;
        // false records no frame, so the file holds no picture.
        auto recorder = h.hold_captured(5s, false);
        if (c.screen_unreadable) {
            fakes::FakeFrame frame(16, 16, 0);
            // fail_map makes the frame unreadable, so on_frame returns false before anything is
            // encoded.
            frame.fail_map = true;
            EXPECT_FALSE(recorder->on_frame(frame)) << c.what;
        }
        // Drops the test's reference, so only the held session still keeps the recorder.
        recorder.reset();
        auto reply = finish_recording(h.app);
        ASSERT_FALSE(reply) << c.what;
        EXPECT_EQ(reply.error(), c.error) << c.what;
        // Nothing saved, nothing uploaded (the upload run would have left
        // Uploading or Failed), and the empty file is gone.
        EXPECT_TRUE(std::holds_alternative<PhaseIdle>(h.app.state->phase.get())) << c.what;
        EXPECT_FALSE(fs::exists(h.root / "Videos" / "Vantrel")) << c.what;
        // The folder is left empty, so the pictureless file was removed rather than kept.
        EXPECT_TRUE(fs::is_empty(h.root / "tmp" / "vantrel")) << c.what;
        EXPECT_TRUE(h.close_requested("toolbar")) << c.what;
        EXPECT_EQ(h.dialogs.errors(),
                  std::vector<std::string>{std::string("The recording held nothing: no picture of the screen could "
                                                       "be captured, so it was neither saved nor shared.") +
                                           c.told})
            << c.what;
    }
}

// Capture ended with the failing frame 4 s in. Advancing the clock 30 s afterwards must not
// lengthen the clip, and "mp4" is what the fake encoder writes on finish.
TEST(FinalizeRecording, ARecordingWhoseCaptureEndedIsSavedUpToThatMoment) {
    FinishHarness h;
    auto recorder = h.hold_captured(4s);
    h.fail_a_frame(*recorder);  // 4 s after the start
    recorder.reset();
    h.clock += 30s;  // the user reads the toolbar, then saves
    auto clip = finalize_recording(h.app);
    ASSERT_TRUE(clip) << to_string(clip.error());
    EXPECT_DOUBLE_EQ(clip->duration, 4.0);
    EXPECT_TRUE(h.encoders.last()->finished);
    EXPECT_EQ(read_file(clip->video), "mp4");
    EXPECT_TRUE(fs::exists(clip->thumbnail));  // from the frame recorded before the failure
}

// The cases expect the duration to be the end minus started minus paused_total, where the end is
// the pause start while paused and now otherwise, and below zero becomes 0. For example, 8 s to
// the pause minus 3 s paused gives 5.0, and 4 s minus 9 s paused gives 0.0.
TEST(FinalizeRecording, DurationNamesAndRegion) {
    struct Case {
        MonoDuration since_start;
        std::optional<MonoDuration> pause_since_start;
        MonoDuration paused_total;
        double expected;
    };
    const Case cases[] = {
        {12s, std::nullopt, 0s, 12.0},
        {12s + 250ms, std::nullopt, 2s, 10.25},
        {20s, 8s, 3s, 5.0},          // paused: ends at the pause start
        {-3s, std::nullopt, 0s, 0.0},  // clock anomaly
        {4s, std::nullopt, 9s, 0.0},
        {1s + 1ns, std::nullopt, 0s, 1.000000001},
    };
    for (const auto& c : cases) {
        FinishHarness h;
        Recording rec;
        rec.path = h.temp_recording();
        rec.started = h.clock - c.since_start;
        if (c.pause_since_start) rec.pause_start = rec.started + *c.pause_since_start;
        rec.paused_total = c.paused_total;
        rec.region = Region{10, 20, 640, 360};
        h.hold(std::move(rec));
        auto clip = finalize_recording(h.app);
        ASSERT_TRUE(clip) << to_string(clip.error());
        EXPECT_DOUBLE_EQ(clip->duration, c.expected);
        EXPECT_EQ(clip->width, 640u);
        EXPECT_EQ(clip->height, 360u);
        fs::path dir = h.root / "tmp" / "vantrel";
        // The thumbnail and card names are derived from the recording's stem in the temporary
        // folder. No files are made here, because the bytes are not an MP4.
        EXPECT_EQ(clip->thumbnail, dir / "20261215-101010-123.jpg");
        EXPECT_EQ(clip->card, dir / "20261215-101010-123.card.jpg");
        EXPECT_FALSE(fs::exists(clip->thumbnail));
        EXPECT_FALSE(fs::exists(clip->card));
        // Not an MP4: the fast-start rewrite fails and the file is saved as recorded.
        EXPECT_EQ(clip->video.parent_path(), h.root / "Videos" / "Vantrel");
        EXPECT_TRUE(std::regex_match(clip->video.filename().string(), kSavedName)) << clip->video;
        EXPECT_EQ(read_file(clip->video), "not an mp4 at all");
        // Neither the source nor the intermediate .fast.mp4 file is left behind.
        EXPECT_FALSE(fs::exists(dir / "20261215-101010-123.mp4"));
        EXPECT_FALSE(fs::exists(dir / "20261215-101010-123.fast.mp4"));
        EXPECT_FALSE(h.app.state->current_recording.value.has_value());
    }
}

// The clip ffmpeg writes has moov after mdat, and that is asserted first, so a moov found before
// mdat afterwards shows the rewrite moved the index. The test skips without ffmpeg.
TEST(FinalizeRecording, RealMp4IsSavedIndexFirst) {
    FinishHarness h;
    fs::path rec_path = h.temp_recording("");
    // The path is single-quoted for the shell. The mkdtemp root and the fixed name contain no
    // quote.
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -t 1 "
                      "-c:v libx264 -pix_fmt yuv420p '" + rec_path.string() + "'";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg could not make a test clip";
    auto before = top_boxes(rec_path);
    ASSERT_GE(before.size(), 3u);
    ASSERT_GT(std::find(before.begin(), before.end(), "moov"), std::find(before.begin(), before.end(), "mdat"));
    Recording rec;
    rec.path = rec_path;
    rec.started = h.clock - 1s;
    rec.region = Region{0, 0, 320, 240};
    h.hold(std::move(rec));
    auto clip = finalize_recording(h.app);
    ASSERT_TRUE(clip) << to_string(clip.error());
    auto boxes = top_boxes(clip->video);
    ASSERT_GE(boxes.size(), 3u);
    // ftyp stays first while moov moves ahead of mdat.
    EXPECT_EQ(boxes[0], "ftyp");
    auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    EXPECT_LT(moov, mdat);
    EXPECT_FALSE(fs::exists(rec_path));
    EXPECT_FALSE(fs::exists(fast_start_path_for(rec_path)));
}

// One source goes through four calls in turn: no folder, a blocked folder, a successful move, then
// a missing source.
TEST(SaveToVideos, FailuresAndReplacing) {
    FinishHarness h;
    fs::path src = h.temp_recording("first");
    h.folders.resolvable = false;
    auto none = save_to_videos(h.app, src);
    ASSERT_FALSE(none);
    EXPECT_EQ(to_string(none.error()), "no Videos folder: unknown path");
    h.folders.resolvable = true;

    // Videos/Vantrel cannot be made: the system's error, no context.
    write_file(h.root / "Videos", "a file where the folder should be");
    auto blocked = save_to_videos(h.app, src);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().cause, nullptr);
    EXPECT_FALSE(blocked.error().message.empty());
    fs::remove(h.root / "Videos");

    auto saved = save_to_videos(h.app, src);
    ASSERT_TRUE(saved) << to_string(saved.error());
    EXPECT_TRUE(std::regex_match(saved->filename().string(), kSavedName));
    // The clip was moved, not copied, so its source is gone.
    EXPECT_FALSE(fs::exists(src));

    // The source is gone: neither rename nor copy can save it.
    auto gone = save_to_videos(h.app, src);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(to_string(gone.error()).starts_with("could not save the recording: ")) << to_string(gone.error());
}

// The source sits on another device, so a rename cannot move it and the copy path runs. The exact
// size shows the whole file arrived.
TEST(SaveToVideos, AcrossFileSystems) {
    FinishHarness h;
    fs::path other = make_temp_dir("/dev/shm");
    if (other.empty()) GTEST_SKIP() << "no /dev/shm";
    struct stat a {}, b {};
    ::stat(other.c_str(), &a);
    ::stat(h.root.c_str(), &b);
    // Equal st_dev means the same file system, where a rename would succeed and the copy would not
    // be tested.
    if (a.st_dev == b.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "/dev/shm is on the test folder's file system";
    }
    fs::path src = other / "20261215-101010-123.mp4";
    write_file(src, std::string(3'000'000, 'v'));
    auto saved = save_to_videos(h.app, src);
    ASSERT_TRUE(saved) << to_string(saved.error());
    EXPECT_EQ(fs::file_size(*saved), 3'000'000u);
    EXPECT_FALSE(fs::exists(src));
    fs::remove_all(other);
}

// The names in a folder, hidden ones included, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Sorting makes the comparison independent of directory order.
    std::sort(out.begin(), out.end());
    return out;
}

// A folder on another file system than the harness's (tmpfs), or none.
fs::path other_file_system(const fs::path& than) {
    fs::path other = make_temp_dir("/dev/shm");
    if (other.empty()) return {};
    struct stat a {}, b {};
    ::stat(other.c_str(), &a);
    ::stat(than.c_str(), &b);
    // The unusable folder is removed before returning, so nothing is left in /dev/shm.
    if (a.st_dev == b.st_dev) {
        fs::remove_all(other);
        return {};
    }
    return other;
}

// Two clips already carry the name of the moment of saving: the new one
// gets the next number, whether it is renamed or copied, and the files
// that were there keep their bytes.
TEST(SaveToVideos, ATakenNameGetsTheNextNumberAndTheFilesThereStay) {
    // The same expectations run once for the rename path and once for the copy across file
    // systems.
    for (bool across : {false, true}) {
        SCOPED_TRACE(across ? "copied across file systems" : "renamed");
        FinishHarness h;
        fs::path from = across ? other_file_system(h.root) : h.root / "tmp" / "vantrel";
        if (from.empty()) {
            std::printf("no second file system (/dev/shm): the copy is not tried\n");
            continue;
        }
        // The time is fixed once and passed in, so the stem built here matches the one the code
        // uses even if the second ticks over.
        auto when = std::chrono::system_clock::now();
        std::string stem = format_local(when, "Vantrel %Y-%m-%d at %H.%M.%S").value();
        fs::path dir = h.root / "Videos" / "Vantrel";
        write_file(dir / (stem + ".mp4"), "the first clip of that second");
        // With the plain name and " (2)" taken, the next free name is " (3)".
        write_file(dir / (stem + " (2).mp4"), "the second clip of that second");
        fs::path src = from / "20261215-101010-123.mp4";
        write_file(src, std::string(3'000'000, 'v'));

        auto saved = save_to_videos_at(h.app, src, when);
        ASSERT_TRUE(saved) << to_string(saved.error());
        EXPECT_EQ(*saved, dir / (stem + " (3).mp4"));
        EXPECT_EQ(read_file(*saved), std::string(3'000'000, 'v'));
        EXPECT_FALSE(fs::exists(src));
        EXPECT_EQ(read_file(dir / (stem + ".mp4")), "the first clip of that second");
        EXPECT_EQ(read_file(dir / (stem + " (2).mp4")), "the second clip of that second");
        // Only the three clips remain, so no temporary copy is left. They sort as " (2)", " (3)"
        // then ".mp4" because a space sorts before a dot.
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{stem + " (2).mp4", stem + " (3).mp4", stem + ".mp4"}));
        if (across) fs::remove_all(from);
    }
}

// A copy that fails once it has begun removes its own temporary file and
// nothing else: the clip of that name and the source stay.
TEST(SaveToVideos, AFailedCopyRemovesOnlyItsOwnFile) {
    FinishHarness h;
    fs::path from = other_file_system(h.root);
    if (from.empty()) GTEST_SKIP() << "no second file system (/dev/shm)";
    auto when = std::chrono::system_clock::now();
    std::string stem = format_local(when, "Vantrel %Y-%m-%d at %H.%M.%S").value();
    fs::path dir = h.root / "Videos" / "Vantrel";
    write_file(dir / (stem + ".mp4"), "the clip of that second");
    // Renaming it to another file system fails, opening it works, reading it fails.
    fs::path src = from / "20261215-101010-123.mp4";
    fs::create_directories(src);

    auto saved = save_to_videos_at(h.app, src, when);
    ASSERT_FALSE(saved);
    EXPECT_EQ(to_string(saved.error()), "could not save the recording: Is a directory");
    // Only the clip that was already there remains, with its bytes unchanged, and the source
    // folder stays.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{stem + ".mp4"});
    EXPECT_EQ(read_file(dir / (stem + ".mp4")), "the clip of that second");
    EXPECT_TRUE(fs::is_directory(src));
    fs::remove_all(from);
}

}  // namespace
}  // namespace vantrel
