// The sharing client against the real share server on loopback.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "share_server_fixture.h"
#include "upload/server_client.h"
#include "upload_test_app.h"
#include "util/atomic_file.h"
#include "util/shown_text.h"

namespace vantrel {
namespace {

using testing::ShareServer;
using testing::UploadTestApp;
using namespace std::chrono_literals;

// Drives the upload client end to end against a real share server process on loopback, and
// separately checks its parsing and formatting helpers. Harness ties an UploadTestApp, a
// ShareServer and a ServerContext pointing at that server. The server's switches inject faults
// such as failed, dropped or slow PUTs, refused or failing API calls, and odd creation replies.
// Tests then call register_device, post_json, put_file or upload_clip and check both the returned
// Result and the server's /_state counters. Retry sleeps are recorded instead of slept, so backoff
// schedules are asserted without waiting, and cancellation is driven through the shared atomic
// flag, sometimes from a second thread.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Members are built in declaration order, so t exists before server is constructed from t.root;
// ctx is filled in the body once the server knows its port. The phase starts as uploading because
// set_upload_progress ignores an idle phase, so progress() would otherwise stay -1.
struct Harness {
    explicit Harness(std::vector<std::string> switches = {})
        : server(std::move(switches), t.root / "server") {
        ctx.base_url = server.base_url();
        ctx.device_file = t.device_file();
        ctx.client = t.http.get();
        t.app.state->phase.set(PhaseUploading{0.0});
    }
    UploadTestApp t;
    ShareServer server;
    ServerContext ctx;
    // Shared with the client, which checks it; tests set it from the test thread, a canceller
    // thread or a sleep hook.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    // Every backoff the client asked for, in order, e.g. 2s, 4s, 8s after three failed PUTs.
    std::vector<std::chrono::milliseconds> waits;
    // The sleep records the wait and returns at once; the other fields keep UploadTiming's
    // defaults.
    UploadTiming retry() {
        UploadTiming r;
        r.sleep = [this](std::chrono::milliseconds ms) { waits.push_back(ms); };
        return r;
    }
    Result<std::string> upload(const ClipFiles& clip) { return upload_clip(ctx, clip, cancel, t.app, retry()); }
    // The single stored clip record, or null when the server holds none or several, so field
    // assertions fail instead of reading the wrong clip.
    nlohmann::json only_clip() {
        auto st = server.state();
        if (st["clips"].size() != 1) return nullptr;
        return st["clips"].begin().value();
    }
    // Current upload progress, or -1 once the phase is no longer uploading.
    double progress() {
        auto phase = t.app.state->phase.get();
        auto* up = std::get_if<PhaseUploading>(&phase);
        return up ? up->progress : -1.0;
    }
};

TEST(ServerBaseUrl, TrailingSlashesAndDefault) {
    struct Case {
        std::optional<std::string> env;
        std::string expected;
    };
    // However many trailing slashes there are, all are stripped. An empty or slash-only value
    // gives an empty URL, not the default. The default is used when the variable is unset or holds
    // a byte that is not valid UTF-8.
    const Case cases[] = {
        {"http://127.0.0.1:9/", "http://127.0.0.1:9"},
        {"https://example.test/prefix///", "https://example.test/prefix"},
        {"", ""},
        {"///", ""},
        {std::nullopt, kDefaultServer},
        {std::string("http://bad\xff/"), kDefaultServer},
    };
    for (const auto& c : cases) EXPECT_EQ(server_base_url_from(c.env), c.expected);
}

TEST(ServerRecords, ObjectAndArrayForms) {
    // An object is accepted in any key order, with unknown keys ignored. An array is read by
    // position: id, video URL, thumb URL, then an optional card URL. Fewer than three entries or a
    // non-string id fail.
    auto created = read_created(R"({"thumb_upload_url":"t","extra":[1,{"a":2}],"id":"x","video_upload_url":"v"})");
    ASSERT_TRUE(created) << to_string(created.error());
    EXPECT_EQ(created->id, "x");
    EXPECT_FALSE(created->card_upload_url);
    auto arr = read_created(R"(["x","v","t","c"])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->card_upload_url, "c");
    EXPECT_TRUE(read_created(R"(["x","v","t"])"));
    EXPECT_FALSE(read_created(R"(["x","v"])"));
    EXPECT_FALSE(read_created(R"({"id":1,"video_upload_url":"v","thumb_upload_url":"t"})"));
    // Duplicate keys are an error rather than last-one-wins, and the message names the field.
    auto dup = read_device(R"({"server":"a","token":"b","token":"c"})");
    ASSERT_FALSE(dup);
    EXPECT_NE(to_string(dup.error()).find("duplicate field `token`"), std::string::npos);
    // The array form is read as server, then token.
    auto dev = read_device(R"(["https://s","tok"])");
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->token, "tok");
    // Quotes in the token are escaped, so the written device file stays valid JSON.
    EXPECT_EQ(device_json(Device{"https://s", "t\"k"}), R"({"server":"https://s","token":"t\"k"})");
}

TEST(ServerRecords, CreationBodyKeysAndNumbers) {
    // Keys come out in alphabetical order, an integral duration keeps one decimal (12.0), and NaN
    // is written as null.
    EXPECT_EQ(creation_body(12.0, 640, 480, 1234), R"({"duration":12.0,"height":480,"size":1234,"width":640})");
    EXPECT_EQ(creation_body(59.5, 2, 4, 0), R"({"duration":59.5,"height":4,"size":0,"width":2})");
    EXPECT_EQ(creation_body(std::nan(""), 2, 4, 0), R"({"duration":null,"height":4,"size":0,"width":2})");
}

TEST(ReadResponse, StatusTexts) {
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> error;
    };
    // Any 2xx is success whatever the body. Otherwise the text is the body's error string, or the
    // first element of an array body. An HTML body or a non-string error falls back to the status
    // and its reason phrase, e.g. 502 gives Bad Gateway.
    const Case cases[] = {
        {200, "whatever", std::nullopt},
        {204, "", std::nullopt},
        {404, "", "server answered 404 Not Found"},
        {403, R"({"error":"quota exceeded"})", "quota exceeded"},
        {401, R"(["array form"])", "array form"},
        {500, "<html><body>oops</body></html>", "server answered 500 Internal Server Error"},
        {502, R"({"error":5})", "server answered 502 Bad Gateway"},
    };
    for (const auto& c : cases) {
        HttpResponse r;
        r.status = c.status;
        r.body = c.body;
        auto out = read_response(r);
        if (c.error) {
            ASSERT_FALSE(out) << c.status;
            EXPECT_EQ(to_string(out.error()), *c.error);
        } else {
            EXPECT_TRUE(out) << c.status;
        }
    }
}

TEST(ReadResponse, ServerTextsAreMadeFitToShow) {
    HttpResponse odd;
    odd.status = 599;
    // A reason phrase that is not valid UTF-8 is not shown raw: each of its two bytes becomes the
    // three-byte sequence expected below.
    odd.reason = "\xff\xfe";
    auto out = read_response(odd);
    ASSERT_FALSE(out);
    EXPECT_EQ(to_string(out.error()), "server answered 599 \xEF\xBF\xBD\xEF\xBF\xBD");

    HttpResponse wordy;
    wordy.status = 403;
    // A 10,000-byte error text is cut to exactly kMaxShownErrorBytes, the trailing three-byte
    // marker included.
    wordy.body = nlohmann::json{{"error", std::string(10'000, 'q')}}.dump();
    out = read_response(wordy);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message.size(), kMaxShownErrorBytes);
    EXPECT_TRUE(out.error().message.ends_with("\xE2\x80\xA6"));

    // A body that broke off is no ServerError, whatever arrived of it.
    HttpResponse cut;
    cut.status = 400;
    cut.body_error = Error("the reply is larger than 1 MiB");
    out = read_response(cut);
    ASSERT_FALSE(out);
    // Only the status line is used; the phrase comes from the status code because reason is empty.
    EXPECT_EQ(to_string(out.error()), "server answered 400 Bad Request");
}

TEST(RegisterDevice, ASavedTokenThatCannotBeSentCountsAsNone) {
    Harness h;
    ASSERT_TRUE(h.server.ok());
    // The saved token holds CR LF, so it could not go into a request header; register_device must
    // treat it as absent and register afresh.
    std::filesystem::create_directories(h.ctx.device_file.parent_path());
    ASSERT_TRUE(replace_file_atomically(h.ctx.device_file,
                                        device_json(Device{h.ctx.base_url, "tok\r\nX-Injected: 1"})));
    auto token = register_device(h.ctx, false);
    ASSERT_TRUE(token) << to_string(token.error());
    // One registration, and the file now holds the new token under the same base URL.
    EXPECT_EQ(h.server.state()["devices"], 1);
    EXPECT_EQ(read_file(h.ctx.device_file), device_json(Device{h.ctx.base_url, *token}));
    // And the upload goes through with the new one.
    auto link = h.upload(h.t.make_clip());
    ASSERT_TRUE(link) << to_string(link.error());
    // Still one device, so upload_clip reused the saved token instead of registering again.
    EXPECT_EQ(h.server.state()["devices"], 1);
}

TEST(RegisterDevice, ReuseForceAndAnotherServer) {
    Harness h;
    ASSERT_TRUE(h.server.ok());
    auto first = register_device(h.ctx, false);
    ASSERT_TRUE(first) << to_string(first.error());
    EXPECT_EQ(read_file(h.ctx.device_file), device_json(Device{h.ctx.base_url, *first}));
    // The device file is owner read/write only, and its directory grants nothing to group or
    // others.
    struct stat st {};
    ASSERT_EQ(::stat(h.ctx.device_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(h.ctx.device_file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    // Same base URL and no force: the saved token comes back without another registration.
    auto again = register_device(h.ctx, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(h.server.state()["devices"], 1);

    // Force registers again even though a usable token is saved, and the new token replaces the
    // old one on disk.
    auto forced = register_device(h.ctx, true);
    ASSERT_TRUE(forced);
    EXPECT_NE(*forced, *first);
    EXPECT_EQ(h.server.state()["devices"], 2);
    EXPECT_EQ(read_file(h.ctx.device_file), device_json(Device{h.ctx.base_url, *forced}));

    // Issued by the same server spelt with a trailing "/": not reused.
    ASSERT_TRUE(replace_file_atomically(h.ctx.device_file, device_json(Device{h.ctx.base_url + "/", "old"})));
    auto other = register_device(h.ctx, false);
    ASSERT_TRUE(other);
    EXPECT_NE(*other, "old");
    EXPECT_EQ(h.server.state()["devices"], 3);
    EXPECT_EQ(read_file(h.ctx.device_file), device_json(Device{h.ctx.base_url, *other}));

    // A damaged file counts as absent.
    ASSERT_TRUE(replace_file_atomically(h.ctx.device_file, "{not json"));
    ASSERT_TRUE(register_device(h.ctx, false));
    EXPECT_EQ(h.server.state()["devices"], 4);
}

TEST(RegisterDevice, FollowsRedirectsUpToTen) {
    Harness h;
    // The share server redirects under /r; the client follows the redirect and registers once.
    h.ctx.base_url = h.server.base_url() + "/r";
    auto token = register_device(h.ctx, false);
    ASSERT_TRUE(token) << to_string(token.error());
    EXPECT_EQ(h.server.state()["devices"], 1);

    // /loop keeps redirecting, so the client gives up. The error mentions the redirect and has the
    // same reach prefix as other transport failures.
    h.ctx.base_url = h.server.base_url() + "/loop";
    auto looped = register_device(h.ctx, true);
    ASSERT_FALSE(looped);
    EXPECT_NE(to_string(looped.error()).find("redirect"), std::string::npos) << to_string(looped.error());
    EXPECT_TRUE(to_string(looped.error()).starts_with("could not reach Vantrel: ")) << to_string(looped.error());
}

TEST(RegisterDevice, UntrustedCertificateIsRefused) {
    UploadTestApp t;
    std::string cert = (t.root / "cert.pem").string(), key = (t.root / "key.pem").string();
    std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                       "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                       "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl could not make a certificate";
    ShareServer server({"--tls", cert, key}, t.root / "server");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.base_url().starts_with("https://"));
    // The server itself works for a client that trusts its certificate.
    std::string trusted = "curl -sf --cacert '" + cert + "' -X POST -d '' " + server.base_url() +
                          "/api/devices >/dev/null";
    ASSERT_EQ(std::system(trusted.c_str()), 0);

    // Nothing here adds the certificate to the client's trust. Registration must therefore fail as
    // unreachable and write no device file.
    ServerContext ctx{server.base_url(), t.device_file(), t.http.get()};
    auto r = register_device(ctx, false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(to_string(r.error()).starts_with("could not reach Vantrel: ")) << to_string(r.error());
    EXPECT_FALSE(std::filesystem::exists(t.device_file()));
}

TEST(RegisterDevice, UnusableBaseUrl) {
    UploadTestApp t;
    // An empty base URL, as server_base_url_from gives for a slash-only value, fails at the
    // transport stage rather than as a parse error.
    ServerContext ctx{"", t.device_file(), t.http.get()};
    auto r = register_device(ctx, false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(to_string(r.error()).starts_with("could not reach Vantrel: ")) << to_string(r.error());
}

TEST(UploadClip, WholeRoad) {
    Harness h;
    ASSERT_TRUE(h.server.ok());
    // 700,000 bytes of video. The stored sizes below show make_clip's thumbnail and card are 2,000
    // and 3,000 bytes. Its metadata gives the 12.0 s, 640x480 creation body.
    ClipFiles clip = h.t.make_clip(700'000);
    auto link = h.upload(clip);
    ASSERT_TRUE(link) << to_string(link.error());
    auto c = h.only_clip();
    ASSERT_TRUE(c.is_object());
    // The share link is the base URL, /c/, then the clip's id, which is the only key under clips.
    EXPECT_EQ(*link, h.server.base_url() + "/c/" + h.server.state()["clips"].begin().key());
    EXPECT_EQ(c["creation_body"], R"({"duration":12.0,"height":480,"size":700000,"width":640})");
    EXPECT_EQ(c["stored"]["video"], 700000);
    EXPECT_EQ(c["stored"]["thumb"], 2000);
    EXPECT_EQ(c["stored"]["card"], 3000);
    EXPECT_TRUE(c["completed"].get<bool>());
    // The storage PUT carried its own content type, exact length, a long immutable cache lifetime
    // and the client's user agent, but no device token.
    auto& vh = c["put_headers"]["video"];
    EXPECT_EQ(vh["content-type"], "video/mp4");
    EXPECT_EQ(vh["content-length"], "700000");
    EXPECT_EQ(vh["cache-control"], "public, max-age=31536000, immutable");
    EXPECT_EQ(vh["user-agent"], "Vantrel/0.3.0");
    EXPECT_FALSE(vh.contains("authorization"));
    EXPECT_EQ(c["put_headers"]["card"]["content-type"], "image/jpeg");
    // Progress ends at exactly 1.0 after the last file.
    EXPECT_EQ(h.progress(), 1.0);
    std::string stored = read_file(h.t.root / "server" / "clips" / h.server.state()["clips"].begin().key() / "video.mp4");
    EXPECT_EQ(stored, read_file(clip.video));
    // The public clip page refers to the card image and embeds a video element.
    std::string page = h.server.get("/c/" + h.server.state()["clips"].begin().key());
    EXPECT_NE(page.find("card.jpg"), std::string::npos);
    EXPECT_NE(page.find("<video"), std::string::npos);
}

TEST(UploadClip, CreationUnauthorizedOnceThenTwice) {
    {
        // One 401 on creation: the client registers a new device and repeats creation once, so
        // there are two of each.
        Harness h({"--unauthorized-create", "1"});
        ASSERT_TRUE(h.server.ok());
        auto link = h.upload(h.t.make_clip());
        ASSERT_TRUE(link) << to_string(link.error());
        auto st = h.server.state();
        EXPECT_EQ(st["devices"], 2);
        EXPECT_EQ(st["creations"], 2);
    }
    {
        // Two 401s: after the single re-registration the second refusal is returned, and nothing
        // is PUT.
        Harness h({"--unauthorized-create", "2"});
        auto link = h.upload(h.t.make_clip());
        ASSERT_FALSE(link);
        EXPECT_EQ(to_string(link.error()), "invalid device token");
        EXPECT_EQ(h.server.state()["creations"], 2);
        EXPECT_EQ(h.server.state()["puts"], 0);
    }
}

TEST(UploadClip, CompletionUnauthorizedIsNotRetried) {
    // A 401 at completion brings no re-registration and no second completion call.
    Harness h({"--unauthorized-complete", "1"});
    auto link = h.upload(h.t.make_clip());
    ASSERT_FALSE(link);
    EXPECT_EQ(to_string(link.error()), "invalid device token");
    EXPECT_EQ(h.server.state()["devices"], 1);
    EXPECT_EQ(h.server.state()["completions"], 1);
}

TEST(UploadClip, ServerErrors) {
    struct Case {
        std::string fault;
        std::string text;
    };
    // Each fault reads endpoint:status:body kind, plus a message for JSON bodies. JSON errors
    // surface verbatim and HTML ones as status text, including a failure at device registration.
    const Case cases[] = {
        {"create:403:json:quota exceeded", "quota exceeded"},
        {"create:500:html", "server answered 500 Internal Server Error"},
        {"devices:503:html", "server answered 503 Service Unavailable"},
        {"complete:410:json:clip expired", "clip expired"},
    };
    for (const auto& c : cases) {
        Harness h({"--fail-api", c.fault});
        auto link = h.upload(h.t.make_clip());
        ASSERT_FALSE(link) << c.fault;
        EXPECT_EQ(to_string(link.error()), c.text);
    }
}

TEST(UploadClip, CreatedShapes) {
    {
        // A card URL that is absent or null means no card is sent, while the thumbnail still is.
        for (std::string shape : {"no-card", "null-card"}) {
            Harness h({"--created-shape", shape});
            auto link = h.upload(h.t.make_clip());
            ASSERT_TRUE(link) << shape << ": " << to_string(link.error());
            auto c = h.only_clip();
            EXPECT_FALSE(c["stored"].contains("card")) << shape;
            EXPECT_TRUE(c["stored"].contains("thumb")) << shape;
        }
    }
    {
        // The four-entry array form carries the card URL, so the card is stored.
        Harness h({"--created-shape", "array"});
        auto link = h.upload(h.t.make_clip());
        ASSERT_TRUE(link) << to_string(link.error());
        EXPECT_TRUE(h.only_clip()["stored"].contains("card"));
    }
    // A missing thumb URL or a numeric id fails decoding before any PUT is made.
    for (std::string shape : {"no-thumb", "number-id"}) {
        Harness h({"--created-shape", shape});
        auto link = h.upload(h.t.make_clip());
        ASSERT_FALSE(link) << shape;
        EXPECT_TRUE(to_string(link.error()).starts_with("error decoding response body: ")) << to_string(link.error());
        EXPECT_EQ(h.server.state()["puts"], 0);
    }
}

TEST(UploadClip, MissingImagesAreSkipped) {
    Harness h;
    // With the thumbnail deleted and the card path never written, both are skipped: one PUT, and
    // completion still happens.
    ClipFiles clip = h.t.make_clip();
    std::filesystem::remove(clip.thumbnail);
    clip.card = h.t.root / "never-written.card.jpg";
    auto link = h.upload(clip);
    ASSERT_TRUE(link) << to_string(link.error());
    auto st = h.server.state();
    EXPECT_EQ(st["puts"], 1);
    EXPECT_TRUE(h.only_clip()["completed"].get<bool>());
}

TEST(UploadClip, VideoRetries) {
    {
        // Three failed PUTs, then success: the backoff doubles from 2s.
        Harness h({"--fail-puts", "3"});
        auto link = h.upload(h.t.make_clip());
        ASSERT_TRUE(link) << to_string(link.error());
        EXPECT_EQ(h.waits, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s}));
        EXPECT_EQ(h.server.state()["puts_failed"], 3);
    }
    {
        // Four failures use up the attempts. There are four PUTs, completion is never called, and
        // the last storage status becomes the error.
        Harness h({"--fail-puts", "4"});
        auto link = h.upload(h.t.make_clip());
        ASSERT_FALSE(link);
        EXPECT_EQ(to_string(link.error()), "storage answered 503 Service Unavailable");
        EXPECT_EQ(h.server.state()["puts"], 4);
        EXPECT_EQ(h.server.state()["completions"], 0);
    }
    {
        // A connection dropped during a 2 MB PUT is retried like a failed status, costing one
        // wait.
        Harness h({"--drop-puts", "1"});
        auto link = h.upload(h.t.make_clip(2'000'000));
        ASSERT_TRUE(link) << to_string(link.error());
        EXPECT_EQ(h.waits.size(), 1u);
        EXPECT_EQ(h.server.state()["puts_dropped"], 1);
    }
}

TEST(UploadClip, DroppedConnectionIsAConnectionProblem) {
    Harness h({"--drop-puts", "1"});
    ClipFiles clip = h.t.make_clip(4'000'000);
    // The steps are called by hand so put_file's own error is seen without upload_clip's retries.
    auto created = post_json(h.ctx, "/api/clips", *register_device(h.ctx, false),
                             creation_body(1.0, 2, 2, 4'000'000));
    ASSERT_TRUE(created);
    auto c = read_created(created->body);
    ASSERT_TRUE(c);
    auto sent = put_file(*h.ctx.client, c->video_upload_url, clip.video, "video/mp4", 4'000'000, nullptr, h.cancel);
    ASSERT_FALSE(sent);
    // A drop surfaces as a connection problem, not as a storage answer.
    EXPECT_TRUE(to_string(sent.error()).starts_with("connection problem: ")) << to_string(sent.error());
}

// Storage that refuses at once, before reading a body larger than the
// sockets hold, is still heard: its status is the failure.
TEST(PutFile, AnEarlyRefusalIsTheStoragesAnswer) {
    Harness h;
    auto token = register_device(h.ctx, false);
    ASSERT_TRUE(token);
    // 64 MiB is declared so the body is far larger than the socket buffers can take.
    auto created = post_json(h.ctx, "/api/clips", *token, creation_body(1.0, 2, 2, 64u << 20));
    auto c = read_created(created->body);
    ASSERT_TRUE(c);
    auto file = h.t.make_file("v.mp4", 64u << 20);
    // Keep the upload URL up to its key parameter and put in a key the server rejects.
    std::string wrong_key = c->video_upload_url.substr(0, c->video_upload_url.find("?key=")) + "?key=nope";
    auto sent = put_file(*h.ctx.client, wrong_key, file, "video/mp4", 64u << 20, nullptr, h.cancel);
    ASSERT_FALSE(sent);
    EXPECT_EQ(to_string(sent.error()), "storage answered 403 Forbidden");
}

TEST(UploadClip, CancelBeforeFirstAttempt) {
    Harness h;
    // The flag is set before upload_clip starts, so the result is the plain cancelled text.
    h.cancel->store(true);
    auto link = h.upload(h.t.make_clip());
    ASSERT_FALSE(link);
    EXPECT_EQ(to_string(link.error()), "cancelled");
    // A set flag sends nothing more, not even the API calls.
    EXPECT_EQ(h.server.state()["devices"], 0);
    EXPECT_EQ(h.server.state()["creations"], 0);
    EXPECT_EQ(h.server.state()["puts"], 0);
}

TEST(UploadClip, CancelDuringTheCreationCall) {
    // The server is slowed by 700 ms, which leaves time to cancel while the creation request is
    // open.
    Harness h({"--slow-ms", "700"});
    std::thread canceller([&] {
        // Registration answered: the creation call is under way.
        while (h.server.state()["devices"] != 1) std::this_thread::sleep_for(5ms);
        h.cancel->store(true);
    });
    auto link = h.upload(h.t.make_clip());
    canceller.join();
    ASSERT_FALSE(link);
    // Cancelled outside a PUT, the error is plain cancelled, with no connection prefix.
    EXPECT_EQ(to_string(link.error()), "cancelled");
    EXPECT_EQ(h.server.state()["puts"], 0);
}

TEST(UploadClip, CancelDuringRetryWait) {
    Harness h({"--fail-puts", "1"});
    UploadTiming r;
    int sleeps = 0;
    // The hook cancels during the first backoff, so no second attempt follows. The error is then a
    // connection problem ending in cancelled, not the storage status.
    r.sleep = [&](std::chrono::milliseconds) {
        ++sleeps;
        h.cancel->store(true);
    };
    auto link = upload_clip(h.ctx, h.t.make_clip(), h.cancel, h.t.app, r);
    ASSERT_FALSE(link);
    std::string text = to_string(link.error());
    EXPECT_TRUE(text.starts_with("connection problem: ")) << text;
    EXPECT_TRUE(text.ends_with("cancelled")) << text;
    // Exactly one wait, and the clip is never completed.
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(h.server.state()["completions"], 0);
}

// A slow storage that keeps reading is no stall, also while what the
// client has sent waits in the sockets' buffers.
TEST(UploadClip, ASlowStorageIsNoStall) {
    // About 800 kB/s, read 4 kB at a time, for a few seconds: the client's
    // side has handed most of it to its socket long before.
    Harness h({"--slow-put-ms", "5"});
    UploadTiming timing;
    // At roughly 800 kB/s the 3 MB video takes close to four seconds, longer than this 2 s limit,
    // so passing shows the limit is not applied to the whole transfer.
    timing.stall_limit_ms = 2'000;
    timing.sleep = [&](std::chrono::milliseconds ms) { h.waits.push_back(ms); };
    auto link = upload_clip(h.ctx, h.t.make_clip(3'000'000), h.cancel, h.t.app, timing);
    ASSERT_TRUE(link) << to_string(link.error());
    // No retry was requested, so no stall was detected.
    EXPECT_TRUE(h.waits.empty());
}

TEST(UploadClip, CancelWhileTheVideoIsSent) {
    Harness h({"--slow-put-ms", "2"});
    // 32 MiB read slowly keeps progress strictly between 0 and 1 long enough for the canceller to
    // see it.
    ClipFiles clip = h.t.make_clip(32u << 20);
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        // Polls until the upload reports partial progress, then cancels once; done stops the loop
        // if the upload ends first.
        while (!done.load()) {
            double p = h.progress();
            if (p > 0.0 && p < 1.0) {
                h.cancel->store(true);
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    auto link = h.upload(clip);
    done.store(true);
    canceller.join();
    ASSERT_FALSE(link);
    std::string text = to_string(link.error());
    EXPECT_TRUE(text.starts_with("connection problem: ")) << text;
    EXPECT_TRUE(text.ends_with("cancelled")) << text;
    // A cancelled send is not retried, so no backoff was requested.
    EXPECT_TRUE(h.waits.empty());
}

TEST(PutFile, CancelAtTheNextChunk) {
    Harness h;
    auto token = register_device(h.ctx, false);
    ASSERT_TRUE(token);
    auto created = post_json(h.ctx, "/api/clips", *token, creation_body(1.0, 2, 2, 1'000'000));
    auto c = read_created(created->body);
    ASSERT_TRUE(c);
    auto file = h.t.make_file("v.mp4", 1'000'000);
    std::vector<double> seen;
    // The callback cancels on its first call, after the first 262,144-byte chunk (262,144 /
    // 1,000,000 = 0.262144). The next chunk is never sent, so there is exactly one call.
    auto sent = put_file(*h.ctx.client, c->video_upload_url, file, "video/mp4", 1'000'000,
                         [&](double f) {
                             seen.push_back(f);
                             h.cancel->store(true);
                         },
                         h.cancel);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(to_string(sent.error()).starts_with("connection problem: ")) << to_string(sent.error());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_DOUBLE_EQ(seen[0], 262144.0 / 1'000'000.0);
}

TEST(PutFile, ZeroBytesAndProgress) {
    Harness h;
    auto token = register_device(h.ctx, false);
    ASSERT_TRUE(token);
    auto created = post_json(h.ctx, "/api/clips", *token, creation_body(0.0, 2, 2, 0));
    auto c = read_created(created->body);
    ASSERT_TRUE(c);
    auto empty = h.t.make_file("empty.mp4", 0);
    int calls = 0;
    // A zero-byte file is sent with length 0 and never reports progress.
    ASSERT_TRUE(put_file(*h.ctx.client, c->video_upload_url, empty, "video/mp4", 0, [&](double) { ++calls; }, h.cancel));
    EXPECT_EQ(calls, 0);
    auto cl = h.only_clip();
    EXPECT_EQ(cl["stored"]["video"], 0);
    EXPECT_EQ(cl["put_headers"]["video"]["content-length"], "0");

    // 600,000 bytes go out in 262,144-byte chunks, reaching 262,144, then 524,288, then 600,000.
    // That gives three calls ending at 1.0, and the same upload URL accepts this second PUT.
    auto file = h.t.make_file("v.mp4", 600'000);
    std::vector<double> seen;
    ASSERT_TRUE(put_file(*h.ctx.client, c->video_upload_url, file, "video/mp4", 600'000,
                         [&](double f) { seen.push_back(f); }, h.cancel));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_DOUBLE_EQ(seen[0], 262144.0 / 600'000.0);
    EXPECT_DOUBLE_EQ(seen[2], 1.0);

    // A missing file fails with the bare system error text and no prefix.
    auto missing = put_file(*h.ctx.client, c->video_upload_url, h.t.root / "nope.mp4", "video/mp4", 1, nullptr, h.cancel);
    ASSERT_FALSE(missing);
    EXPECT_EQ(to_string(missing.error()), "No such file or directory");
}

TEST(UploadClip, ZeroByteVideoAndMissingVideo) {
    Harness h;
    ClipFiles clip = h.t.make_clip(0);
    // A zero-byte video still uploads and completes.
    auto link = h.upload(clip);
    ASSERT_TRUE(link) << to_string(link.error());
    EXPECT_EQ(h.only_clip()["stored"]["video"], 0);

    // Inside upload_clip a missing video gets the recording prefix, which put_file alone does not
    // add.
    clip.video = h.t.root / "gone.mp4";
    auto missing = h.upload(clip);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(to_string(missing.error()).starts_with("could not read the recording: ")) << to_string(missing.error());
}

TEST(SetUploadProgress, OnlyWhileUploading) {
    UploadTestApp t;
    // While idle, a progress update is dropped and the phase stays idle.
    t.app.state->phase.set(PhaseIdle{});
    set_upload_progress(t.app, 0.5);
    EXPECT_TRUE(std::holds_alternative<PhaseIdle>(t.app.state->phase.get()));
    t.app.state->phase.set(PhaseUploading{0.0});
    set_upload_progress(t.app, 0.25);
    EXPECT_EQ(std::get<PhaseUploading>(t.app.state->phase.get()).progress, 0.25);
}

}  // namespace
}  // namespace vantrel
