// The upload run, retry and keep-the-file against the real share server.

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "history/history.h"
#include "util/atomic_file.h"
#include "share_server_fixture.h"
#include "upload/upload_run.h"
#include "upload_test_app.h"

namespace vantrel {
namespace {

using testing::ShareServer;
using testing::UploadTestApp;

// Drives upload_recording, retry_upload and keep_local against a live share server started with
// test switches, then checks what each run leaves behind: the phase, which clip files remain, the
// clipboard, opened links, history and whether the three windows were asked to close. RunHarness
// points VANTREL_SERVER at that server, creates the toolbar, border and camera windows, and starts
// in the Saving phase. Tests that need another phase or a set cancel flag change it after
// construction and before the call.
struct RunHarness {
    explicit RunHarness(std::vector<std::string> switches = {})
        : server(std::move(switches), t.root / "server") {
        ::setenv("VANTREL_SERVER", (server.base_url() + "/").c_str(), 1);
        for (const char* label : {"toolbar", "border", "camera"}) {
            WindowOptions o;
            o.label = label;
            (void)t.shell.build_window(o);
        }
        // Saving is the phase a run starts from after recording; tests that need Idle, Failed or
        // Uploading overwrite it.
        t.app.state->phase.set(PhaseSaving{});
    }
    // Removes the variable so a later test does not inherit this harness's server address.
    ~RunHarness() { ::unsetenv("VANTREL_SERVER"); }
    // True only when all three windows exist as fakes and each got a close request; a missing
    // window counts as not closing.
    bool windows_closing() {
        for (const char* label : {"toolbar", "border", "camera"}) {
            auto w = std::dynamic_pointer_cast<fakes::FakeWindow>(t.shell.get_window(label));
            if (!w || !w->close_requested()) return false;
        }
        return true;
    }
    // True as soon as one of the three windows got a close request; used to prove that a failed
    // run leaves them open.
    bool any_window_closing() {
        for (const char* label : {"toolbar", "border", "camera"}) {
            auto w = std::dynamic_pointer_cast<fakes::FakeWindow>(t.shell.get_window(label));
            if (w && w->close_requested()) return true;
        }
        return false;
    }
    // Declared before server because the server's initialiser uses t.root, and members are built
    // in declaration order.
    UploadTestApp t;
    ShareServer server;
};

TEST(UploadRecording, SuccessFinishesTheClip) {
    RunHarness h;
    ASSERT_TRUE(h.server.ok());
    ClipFiles clip = h.t.make_clip();
    // 3.25 is exactly representable as a double, so the history entry can be compared with
    // EXPECT_EQ.
    clip.duration = 3.25;
    auto link = upload_recording(h.t.app, clip);
    ASSERT_TRUE(link) << link.error().message;
    EXPECT_TRUE(link->starts_with(h.server.base_url() + "/c/"));
    EXPECT_TRUE(std::holds_alternative<PhaseIdle>(h.t.app.state->phase.get()));
    // On success the thumbnail and card are deleted while the video stays on disk.
    EXPECT_FALSE(std::filesystem::exists(clip.thumbnail));
    EXPECT_FALSE(std::filesystem::exists(clip.card));
    EXPECT_TRUE(std::filesystem::exists(clip.video));
    EXPECT_EQ(h.t.clipboard.text(), *link);
    EXPECT_EQ(h.t.launcher.urls(), std::vector<std::string>{*link});
    auto history = load_history(h.t.app);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].url, *link);
    EXPECT_EQ(history[0].duration, 3.25);
    EXPECT_TRUE(h.windows_closing());
    // The device token is kept for the server it came from, without the "/".
    auto device = read_device(*read_whole_file(h.t.device_file()));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->server, h.server.base_url());
}

TEST(UploadRecording, LinkThatIsNotAWebLinkIsAFailedUpload) {
    // The server builds its links from a file URL, so the run must refuse the link: nothing is
    // copied, opened or recorded, and the thumbnail stays.
    RunHarness h({"--link-base", "file:///etc/passwd#"});
    ClipFiles clip = h.t.make_clip();
    auto link = upload_recording(h.t.app, clip);
    ASSERT_FALSE(link) << *link;
    EXPECT_EQ(link.error().message, "the server's link is not a web link");
    EXPECT_TRUE(std::holds_alternative<PhaseFailed>(h.t.app.state->phase.get()));
    EXPECT_TRUE(h.t.launcher.urls().empty());
    EXPECT_FALSE(h.t.clipboard.text());
    EXPECT_TRUE(load_history(h.t.app).empty());
    EXPECT_TRUE(std::filesystem::exists(clip.thumbnail));
}

TEST(UploadRecording, FailureKeepsTheClipForRetry) {
    // Clip creation answers 403 with this JSON error text, which must reach both the returned
    // error and PhaseFailed unchanged.
    RunHarness h({"--fail-api", "create:403:json:quota exceeded"});
    ClipFiles clip = h.t.make_clip();
    auto link = upload_recording(h.t.app, clip);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message, "quota exceeded");
    auto phase = h.t.app.state->phase.get();
    auto* failed = std::get_if<PhaseFailed>(&phase);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, "quota exceeded");
    // PhaseFailed carries the clip, so retry_upload and keep_local can find its files later.
    EXPECT_EQ(failed->clip.video, clip.video);
    EXPECT_EQ(failed->clip.card, clip.card);
    EXPECT_TRUE(std::filesystem::exists(clip.thumbnail));
    EXPECT_TRUE(std::filesystem::exists(clip.card));
    EXPECT_FALSE(h.any_window_closing());
    EXPECT_FALSE(h.t.clipboard.text());
}

TEST(UploadRecording, UnreachableServerNamesTheCause) {
    RunHarness h;
    ::setenv("VANTREL_SERVER", "", 1);
    // The address the harness set has just been replaced, so the message must start with the fixed
    // prefix, followed by the cause.
    auto link = upload_recording(h.t.app, h.t.make_clip());
    ASSERT_FALSE(link);
    EXPECT_TRUE(link.error().message.starts_with("could not reach Vantrel: ")) << link.error().message;
    EXPECT_TRUE(std::holds_alternative<PhaseFailed>(h.t.app.state->phase.get()));
}

TEST(UploadRecording, CancelDuringTheVideo) {
    // Each video PUT is slowed and the video is 32 MiB (32u << 20 = 33,554,432 bytes), so the
    // canceller sees progress above zero well before the upload ends.
    RunHarness h({"--slow-put-ms", "2"});
    ClipFiles clip = h.t.make_clip(32u << 20);
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        // done stops the thread if the run ends before any progress is seen, so join never waits
        // forever.
        while (!done.load()) {
            auto phase = h.t.app.state->phase.get();
            auto* up = std::get_if<PhaseUploading>(&phase);
            if (up && up->progress > 0.0) {
                // What cancel_recording does to an upload.
                h.t.app.state->upload_cancel->store(true);
                set_phase(h.t.app, PhaseIdle{});
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto link = upload_recording(h.t.app, clip);
    done.store(true);
    canceller.join();
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message, "cancelled");
    // A cancel keeps the Idle set by the canceller, keeps the video, deletes thumbnail and card
    // and records nothing.
    EXPECT_TRUE(std::holds_alternative<PhaseIdle>(h.t.app.state->phase.get()));
    EXPECT_TRUE(std::filesystem::exists(clip.video));
    EXPECT_FALSE(std::filesystem::exists(clip.thumbnail));
    EXPECT_FALSE(std::filesystem::exists(clip.card));
    EXPECT_TRUE(load_history(h.t.app).empty());
    EXPECT_FALSE(h.t.clipboard.text());
}

TEST(UploadRecording, CancelWhileSavingStopsTheRun) {
    RunHarness h;
    // A set flag together with Idle stops the run before it registers, so the server counts zero
    // devices.
    h.t.app.state->upload_cancel->store(true);
    h.t.app.state->phase.set(PhaseIdle{});
    ClipFiles clip = h.t.make_clip();
    auto link = upload_recording(h.t.app, clip);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message, "cancelled");
    EXPECT_EQ(h.server.state()["devices"], 0);
    EXPECT_TRUE(std::filesystem::exists(clip.video));
    EXPECT_FALSE(std::filesystem::exists(clip.card));
}

TEST(UploadRecording, IdleWithoutACancelStillUploads) {
    // A second Done found nothing to finish and put Idle while this clip was saved.
    RunHarness h;
    h.t.app.state->phase.set(PhaseIdle{});
    auto link = upload_recording(h.t.app, h.t.make_clip());
    ASSERT_TRUE(link) << link.error().message;
    // The run still ends in Idle after the upload succeeds.
    EXPECT_TRUE(std::holds_alternative<PhaseIdle>(h.t.app.state->phase.get()));
}

TEST(UploadRecording, StaleCancelFlagIsCleared) {
    RunHarness h;
    // The flag alone, with the phase still Saving, does not stop the run.
    h.t.app.state->upload_cancel->store(true);
    auto link = upload_recording(h.t.app, h.t.make_clip());
    ASSERT_TRUE(link) << link.error().message;
}

TEST(RetryUpload, EveryPhase) {
    // The server rejects clip creation as unauthorized, so the first run fails with "invalid
    // device token" and the later retry succeeds.
    RunHarness h({"--unauthorized-create", "2"});
    // Outside PhaseFailed there is nothing to retry: each call fails and the phase keeps its
    // alternative, compared by variant index.
    for (Phase p : {Phase(PhaseIdle{}), Phase(PhaseSaving{}), Phase(PhaseUploading{0.5})}) {
        h.t.app.state->phase.set(p);
        auto r = retry_upload(h.t.app);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "nothing to retry");
        EXPECT_EQ(h.t.app.state->phase.get().index(), p.index());
    }
    h.t.app.state->phase.set(PhaseSaving{});
    ClipFiles clip = h.t.make_clip();
    auto first = upload_recording(h.t.app, clip);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "invalid device token");
    ASSERT_TRUE(std::holds_alternative<PhaseFailed>(h.t.app.state->phase.get()));

    // retry_upload takes only the app, so it uses the clip stored in PhaseFailed; it returns the
    // link as a JSON string.
    auto again = retry_upload(h.t.app);
    ASSERT_TRUE(again) << again.error();
    ASSERT_TRUE(again->is_string());
    EXPECT_TRUE(again->get<std::string>().starts_with(h.server.base_url() + "/c/"));
    EXPECT_TRUE(std::holds_alternative<PhaseIdle>(h.t.app.state->phase.get()));
    EXPECT_EQ(h.t.clipboard.text(), again->get<std::string>());
    EXPECT_FALSE(std::filesystem::exists(clip.card));
}

TEST(KeepLocal, EveryPhase) {
    // Each phase gets a fresh harness so files and fakes from one pass do not carry into the next.
    for (Phase p : {Phase(PhaseIdle{}), Phase(PhaseSaving{}), Phase(PhaseUploading{0.5})}) {
        RunHarness h;
        ClipFiles clip = h.t.make_clip();
        h.t.app.state->phase.set(p);
        // Without a failed clip, keep_local only ends the session: Idle, windows closing,
        // thumbnail untouched, nothing copied or shown.
        auto r = keep_local(h.t.app);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->is_null());
        EXPECT_TRUE(std::holds_alternative<PhaseIdle>(h.t.app.state->phase.get()));
        EXPECT_TRUE(h.windows_closing());
        EXPECT_TRUE(std::filesystem::exists(clip.thumbnail));
        EXPECT_EQ(h.t.clipboard.writes(), 0);
        EXPECT_TRUE(h.t.launcher.shown().empty());
    }
    RunHarness h;
    ClipFiles clip = h.t.make_clip();
    // A video name with spaces and a non-ASCII letter, to check that the path reaches clipboard
    // and launcher unchanged.
    clip.video = h.t.make_file("Videos/Vantrel/Vantrel 2026-12-15 at 10.00.00 é.mp4", 10);
    h.t.app.state->phase.set(PhaseFailed{"quota exceeded", clip});
    // With a failed clip, keep_local deletes thumbnail and card, keeps the video, puts the file on
    // the clipboard and shows it in the launcher.
    auto r = keep_local(h.t.app);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(std::holds_alternative<PhaseIdle>(h.t.app.state->phase.get()));
    EXPECT_FALSE(std::filesystem::exists(clip.thumbnail));
    EXPECT_FALSE(std::filesystem::exists(clip.card));
    EXPECT_TRUE(std::filesystem::exists(clip.video));
    EXPECT_EQ(h.t.clipboard.file(), clip.video);
    EXPECT_EQ(h.t.launcher.shown(), std::vector<std::filesystem::path>{clip.video});
    EXPECT_TRUE(h.windows_closing());
}

}  // namespace
}  // namespace vantrel
