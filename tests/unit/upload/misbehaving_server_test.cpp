// The upload run against a share server that misbehaves on purpose
// (share_server --misbehave, one mode per case), over the real client: what
// each broken server, storage or proxy leaves the user with.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "history/history.h"
#include "share_server_fixture.h"
#include "upload/upload_run.h"
#include "upload_test_app.h"
#include "util/shown_text.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::ShareServer;
using testing::UploadTestApp;

// A stall limit a test can wait out: far above a loopback round trip on a
// loaded machine, far below the program's own.
constexpr uint64_t kShortStallMs = 1'000;

struct BrokenRun {
    explicit BrokenRun(std::vector<std::string> switches) : server(std::move(switches), t.root / "server") {
        ::setenv("VANTREL_SERVER", server.base_url().c_str(), 1);
        for (const char* label : {"toolbar", "border", "camera"}) {
            WindowOptions o;
            o.label = label;
            (void)t.shell.build_window(o);
        }
        t.app.state->phase.set(PhaseSaving{});
        clip = t.make_clip(2'000'000);
        // The retry waits pass at once; the attempts themselves still run.
        timing.sleep = [](std::chrono::milliseconds) {};
    }
    ~BrokenRun() { ::unsetenv("VANTREL_SERVER"); }

    // The run, with a cancel as cancel_recording makes it once the
    // server's state passes cancel_when (when given).
    Result<std::string> upload(const std::function<bool(const nlohmann::json&)>& cancel_when = {}) {
        std::atomic<bool> done{false};
        std::jthread canceller;
        if (cancel_when) {
            canceller = std::jthread([&] {
                while (!done.load() && !cancel_when(server.state())) std::this_thread::sleep_for(5ms);
                if (done.load()) return;
                t.app.state->upload_cancel->store(true);
                set_phase(t.app, PhaseIdle{});
            });
        }
        auto link = upload_recording(t.app, clip, timing);
        done.store(true);
        return link;
    }

    void expect_nothing_shared() {
        EXPECT_FALSE(t.clipboard.text());
        EXPECT_TRUE(t.launcher.urls().empty());
        EXPECT_TRUE(load_history(t.app).empty());
    }

    UploadTestApp t;
    ShareServer server;
    ClipFiles clip;
    UploadTiming timing;
};

std::function<bool(const nlohmann::json&)> when(const char* counter, int value) {
    return [counter, value](const nlohmann::json& st) { return st.is_object() && st[counter] == value; };
}

// Each mode's failure: Failed with a text the toolbar may show, the clip kept
// for Retry and Keep the file, nothing shared.
TEST(MisbehavingServer, EveryFailureIsAPlainFailedUpload) {
    struct Case {
        const char* mode;
        std::string text;   // the failure text, or its start when prefix
        bool prefix = false;
        int puts = -1;      // the PUTs the server saw; -1: not looked at
        size_t video_bytes = 2'000'000;
        // Another start the text may have instead, where the failure is
        // certain but which of two ways it shows is up to the sockets.
        std::string or_prefix;
    };
    const Case cases[] = {
        {"bad-reason", "server answered 599 \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"error-long", "Speicherplatz \xC3\xBC" "berschritten; Speicherplatz", true},
        {"error-huge", "server answered 400 Bad Request"},
        {"reply-huge", "error decoding response body: the reply is larger than 1 MiB"},
        {"reply-endless", "error decoding response body: the reply is larger than 1 MiB"},
        {"link-empty", "the server gave no link"},
        {"link-script", "the server's link is not a web link"},
        {"link-long", "the server's link is longer than 2048 bytes"},
        // Each a failed attempt, so all four are made. The early answer
        // comes to a video larger than the sockets on the way can hold
        // (each end may buffer up to tens of MiB on loopback). The server
        // closes with the rest of the body unread, so its end resets the
        // connection: curl reads the 200 first, or its next send meets
        // the reset, depending on which the kernel delivers first.
        {"put-early-ok", "connection problem: the body was not sent whole: the server answered 200 after ", true,
         4, 64u << 20, "connection problem: Failed sending data to the peer"},
        {"put-unread", "connection problem: Timeout was reached: nothing was sent or received for 1 s", false, 4},
        {"put-no-answer", "connection problem: Timeout was reached: nothing was sent or received for 1 s", false,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        BrokenRun r({"--misbehave", c.mode});
        ASSERT_TRUE(r.server.ok());
        r.clip = r.t.make_clip(c.video_bytes);
        r.timing.stall_limit_ms = kShortStallMs;
        auto link = r.upload();
        ASSERT_FALSE(link) << *link;
        const std::string& text = link.error().message;
        if (c.prefix) {
            EXPECT_TRUE(text.starts_with(c.text) || (!c.or_prefix.empty() && text.starts_with(c.or_prefix)))
                << text;
        } else {
            EXPECT_EQ(text, c.text);
        }
        // Fit for the page: valid UTF-8, a few hundred bytes, and the
        // page's strict JSON writer takes it.
        EXPECT_TRUE(is_valid_utf8(text));
        EXPECT_LE(text.size(), kMaxShownErrorBytes);
        EXPECT_NO_THROW((void)nlohmann::json(text).dump());

        auto phase = r.t.app.state->phase.get();
        auto* failed = std::get_if<PhaseFailed>(&phase);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->error, text);
        EXPECT_EQ(failed->clip.video, r.clip.video);
        EXPECT_TRUE(std::filesystem::exists(r.clip.thumbnail));
        r.expect_nothing_shared();
        if (c.puts >= 0) {
            EXPECT_EQ(r.server.state()["puts"], c.puts);
        }
    }
}

TEST(MisbehavingServer, AnOversizedReplyIsNotReadWhole) {
    for (const char* mode : {"reply-huge", "reply-endless"}) {
        SCOPED_TRACE(mode);
        BrokenRun r({"--misbehave", mode});
        ASSERT_FALSE(r.upload());
        // What the server got out before the client let go: the cap and what
        // the sockets hold on the way, never the gigabyte.
        EXPECT_LT(r.server.state()["misbehaviour_bytes"].get<uint64_t>(), 64u << 20);
    }
}

TEST(MisbehavingServer, ALongErrorIsCutAtACharacter) {
    BrokenRun r({"--misbehave", "error-long"});
    auto link = r.upload();
    ASSERT_FALSE(link);
    EXPECT_TRUE(link.error().message.ends_with("\xE2\x80\xA6")) << link.error().message;
}

// Stop uploading ends the run at whichever step it comes, also while a
// request hangs on a server that neither reads nor answers: nothing is
// shared, the clip's images go, the video stays.
TEST(MisbehavingServer, CancelAtEveryStepEndsTheRun) {
    struct Case {
        const char* mode;
        std::function<bool(const nlohmann::json&)> cancel_when;
        int completions;
    };
    const Case cases[] = {
        {"put-unread", when("puts", 1), 0},      // the video's body is never read
        {"put-no-answer", when("puts", 1), 0},   // the video is never answered
        {"thumb-unread", when("puts", 2), 0},    // the thumbnail (after the video)
        {"complete-stall", when("completions", 1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        BrokenRun r({"--misbehave", c.mode});
        ASSERT_TRUE(r.server.ok());
        // Only the cancel can end these requests.
        r.timing.stall_limit_ms = 0;
        auto link = r.upload(c.cancel_when);
        ASSERT_FALSE(link) << *link;
        EXPECT_EQ(link.error().message, "cancelled");
        EXPECT_TRUE(std::holds_alternative<PhaseIdle>(r.t.app.state->phase.get()));
        EXPECT_TRUE(std::filesystem::exists(r.clip.video));
        EXPECT_FALSE(std::filesystem::exists(r.clip.thumbnail));
        EXPECT_FALSE(std::filesystem::exists(r.clip.card));
        r.expect_nothing_shared();
        EXPECT_EQ(r.server.state()["completions"], c.completions);
    }
}

// A token that cannot travel in a header is never kept: the next run
// registers again and shares the clip.
TEST(MisbehavingServer, BadTokenThenAGoodOne) {
    BrokenRun r({"--misbehave", "token-bad-once"});
    auto first = r.upload();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "the server gave a device token that cannot be used");
    EXPECT_FALSE(std::filesystem::exists(r.t.device_file()));
    EXPECT_EQ(r.server.state()["creations"], 0);

    auto again = retry_upload(r.t.app);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(r.t.clipboard.text(), again->get<std::string>());
    EXPECT_EQ(r.server.state()["devices"], 2);
    EXPECT_TRUE(std::filesystem::exists(r.t.device_file()));
}

}  // namespace
}  // namespace vantrel
