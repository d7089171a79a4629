// Done pressed: a held recording is finished, saved and uploaded to the real
// share server; the page gets the link.

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "history/history.h"
#include "recorder/finish.h"
#include "share_server_fixture.h"
#include "upload_test_app.h"

namespace vantrel {
namespace {

using testing::ShareServer;
using testing::UploadTestApp;

// Reads the whole file as bytes for an exact comparison. A file that cannot be opened reads as an
// empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FinishRecording, SavesAndUploads) {
    UploadTestApp t;
    ShareServer server({}, t.root / "server");
    ASSERT_TRUE(server.ok());
    ::setenv("VANTREL_SERVER", server.base_url().c_str(), 1);
    for (const char* label : {"toolbar", "border"}) {
        WindowOptions o;
        o.label = label;
        (void)t.shell.build_window(o);
    }
    std::filesystem::path rec_path = t.root / "tmp" / "vantrel" / "20261215-101010-123.mp4";
    std::filesystem::create_directories(rec_path.parent_path());
    // Makes a real 1-second 320x240 H.264 clip. Without ffmpeg the test is skipped rather than
    // failed.
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -t 1 "
                      "-c:v libx264 -pix_fmt yuv420p '" + rec_path.string() + "'";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg could not make a test clip";

    // A frozen clock. With the recording started 3 s earlier, the history entry and the server's
    // creation body both carry duration 3.0.
    auto now = MonoClock::now();
    t.app.now = [now] { return now; };
    Recording rec;
    rec.path = rec_path;
    rec.started = now - std::chrono::seconds(3);
    rec.region = Region{0, 0, 320, 240};
    {
        std::lock_guard lock(t.app.state->current_recording.mutex);
        t.app.state->current_recording.value = std::move(rec);
    }

    // Finishes, saves and uploads. The reply holds the share link, which must also be on the
    // clipboard.
    auto reply = finish_recording(t.app);
    ::unsetenv("VANTREL_SERVER");
    ASSERT_TRUE(reply) << reply.error();
    std::string link = reply->get<std::string>();
    EXPECT_TRUE(link.starts_with(server.base_url() + "/c/"));
    EXPECT_TRUE(std::holds_alternative<PhaseIdle>(t.app.state->phase.get()));
    EXPECT_EQ(t.clipboard.text(), link);
    auto history = load_history(t.app);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].duration, 3.0);

    // Exactly one clip reached the server, and its stored video matches the saved copy in
    // Videos/Vantrel byte for byte.
    auto st = server.state();
    ASSERT_EQ(st["clips"].size(), 1u);
    std::string id = st["clips"].begin().key();
    auto clip = st["clips"][id];
    EXPECT_EQ(clip["creation_body"].get<std::string>().substr(0, 32), R"({"duration":3.0,"height":240,"si)");
    std::filesystem::path saved_dir = t.root / "Videos" / "Vantrel";
    ASSERT_TRUE(std::filesystem::exists(saved_dir));
    auto it = std::filesystem::directory_iterator(saved_dir);
    ASSERT_NE(it, std::filesystem::directory_iterator());
    EXPECT_EQ(read_file(it->path()), read_file(t.root / "server" / "clips" / id / "video.mp4"));
    EXPECT_FALSE(std::filesystem::exists(rec_path));
}

}  // namespace
}  // namespace vantrel
