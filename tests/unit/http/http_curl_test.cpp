// The libcurl HTTP client against a small loopback server (cpp-httplib):
// the https rule read by address, redirects under it, reply caps, the stall
// limit and a cancel while the server holds the request.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/curl/http_curl.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Routes: /ok; /redirect?to=URL (302); /loop (302 to itself); /bytes?n=N (N bytes, with a length);
// /chunked?n=N (N bytes, chunked); /hang (holds the request until released).
class LoopbackServer {
public:
    LoopbackServer() {
        server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
        server_.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", req.get_param_value("to"));
        });
        server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/loop");
        });
        server_.Get("/bytes", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.get_param_value("n")), 'b'), "application/octet-stream");
        });
        server_.Get("/chunked", [](const httplib::Request& req, httplib::Response& res) {
            // left is shared so the remaining count survives between provider calls. Each call
            // sends up to 64 KiB; for example, n=1048577 gives 16 full blocks, then 1 byte, then
            // done.
            auto left = std::make_shared<size_t>(std::stoul(req.get_param_value("n")));
            res.set_chunked_content_provider("application/octet-stream", [left](size_t, httplib::DataSink& sink) {
                static const std::string block(64 * 1024, 'c');
                size_t n = std::min(*left, block.size());
                if (n == 0) {
                    sink.done();
                    return true;
                }
                *left -= n;
                return sink.write(block.data(), n);
            });
        });
        // hanging_ is counted on entry, so tests can tell the request reached the server. The loop
        // polls released_ every 10 ms and gives up after 60 s, so the handler cannot hold its
        // thread forever.
        server_.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
            ++hanging_;
            for (auto until = std::chrono::steady_clock::now() + 60s;
                 !released_.load() && std::chrono::steady_clock::now() < until;) {
                std::this_thread::sleep_for(10ms);
            }
            res.set_content("late", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~LoopbackServer() {
        // Releasing before stop lets a handler still in /hang return, so join does not wait out
        // the 60 s.
        released_.store(true);
        server_.stop();
        thread_.join();
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return origin() + path; }
    int hanging() const { return hanging_.load(); }
    void release() { released_.store(true); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> hanging_{0};
    std::atomic<bool> released_{false};
};

std::unique_ptr<HttpClient> client() {
    auto made = make_curl_http_client();
    EXPECT_TRUE(made);
    // Returns null after the failed expectation, so a test that goes on to use it crashes rather
    // than silently passing.
    return made ? std::move(*made) : nullptr;
}

TEST(HttpsOnly, TheHostIsReadAsAnAddress) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://updates.example/latest.json", true},
        {"HTTPS://updates.example/", true},
        {"http://127.0.0.1:8080/latest.json", true},
        {"http://127.45.6.7/", true},
        {"http://[::1]:8080/", true},
        {"http://localhost:8080/", true},
        {"http://LocalHost/", true},
        {"http://127.0.0.1.example.com/", false},
        {"http://127.evil.example/", false},
        {"http://128.0.0.1/", false},
        {"http://[::ffff:127.0.0.1]/", false},
        {"http://localhost.example/", false},
        {"http://updates.example/", false},
        {"ftp://127.0.0.1/", false},
        {"latest.json", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_https_only(c.url).has_value(), c.allowed) << c.url;
    }
}

TEST(HttpsOnly, RedirectsStayOnHttpsOrTheSameLoopbackOrigin) {
    // Two servers give two loopback origins that differ only in port, which the rule treats as
    // different.
    LoopbackServer a, b;
    auto http = client();
    auto get = [&](const std::string& url, bool https_only) {
        HttpGet request;
        request.url = url;
        request.https_only = https_only;
        return http->get(request);
    };
    // The target is query-encoded, so its own ? and = reach /redirect intact.
    auto to = [&](const std::string& target) { return a.url("/redirect?to=" + httplib::detail::encode_query_param(target)); };

    auto same = get(to(a.url("/ok")), true);
    ASSERT_TRUE(same) << to_string(same.error());
    EXPECT_EQ(same->status, 200);
    EXPECT_EQ(same->body, "ok");

    // Another loopback origin is reached only without the rule.
    auto other = get(to(b.url("/ok")), true);
    ASSERT_FALSE(other);
    EXPECT_EQ(to_string(other.error()), "the redirect to \"" + b.url("/ok") + "\" leaves https");
    auto plain = get(to(b.url("/ok")), false);
    ASSERT_TRUE(plain) << to_string(plain.error());
    EXPECT_EQ(plain->body, "ok");

    auto elsewhere = get(to("http://updates.example/x"), true);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(to_string(elsewhere.error()), "\"http://updates.example/x\" is not an https URL");

    // To https the rule lets it go; nothing answers there.
    auto secure = get(to("https://127.0.0.1:1/x"), true);
    ASSERT_FALSE(secure);
    // The error does not mention https, so the redirect passed the rule and failed only when
    // connecting.
    EXPECT_EQ(to_string(secure.error()).find("https"), std::string::npos) << to_string(secure.error());

    // Hop by hop, at most ten.
    auto chain = get(to(to(a.url("/ok"))), true);
    ASSERT_TRUE(chain) << to_string(chain.error());
    EXPECT_EQ(chain->body, "ok");
    // /loop redirects to itself until libcurl's limit of ten ends it, and the test expects that
    // limit's message.
    auto looped = get(a.url("/loop"), true);
    ASSERT_FALSE(looped);
    EXPECT_NE(to_string(looped.error()).find("Maximum (10) redirects followed"), std::string::npos)
        << to_string(looped.error());
}

// The cases set the cap at 1048576 bytes: exactly that many passes, and one more is refused
// whether the length is sent up front or chunked. A 4 MiB cap admits 3 MB, and a cap of 0 takes
// the whole reply. A refused reply still succeeds with status 200, an empty body and body_error
// set.
TEST(ReplyCap, ALargerReplyIsRefusedWithItsStatus) {
    LoopbackServer s;
    auto http = client();
    struct Case {
        std::string path;
        uint64_t cap;
        bool whole;
    };
    const Case cases[] = {
        {"/bytes?n=1048576", kMaxReplyBytes, true},
        {"/bytes?n=1048577", kMaxReplyBytes, false},
        {"/chunked?n=1048577", kMaxReplyBytes, false},
        {"/chunked?n=3000000", 4u << 20, true},
        {"/bytes?n=3000000", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpGet request;
        request.url = s.url(c.path);
        request.max_reply_bytes = c.cap;
        auto got = http->get(request);
        ASSERT_TRUE(got) << to_string(got.error());
        EXPECT_EQ(got->status, 200);
        if (c.whole) {
            EXPECT_FALSE(got->body_error);
            EXPECT_GT(got->body.size(), 1'000'000u);
        } else {
            ASSERT_TRUE(got->body_error);
            EXPECT_EQ(to_string(*got->body_error), "the reply is larger than 1 MiB");
            EXPECT_TRUE(got->body.empty());
        }
    }
}

// With a 300 ms stall limit the held request times out, and a hanging count of 1 shows it reached
// the server exactly once.
TEST(StallLimit, ARequestNobodyAnswersTimesOut) {
    LoopbackServer s;
    auto http = client();
    HttpGet request;
    request.url = s.url("/hang");
    request.stall_timeout_ms = 300;
    auto got = http->get(request);
    ASSERT_FALSE(got);
    EXPECT_EQ(to_string(got.error()), "Timeout was reached: nothing was sent or received for 300 ms");
    EXPECT_EQ(s.hanging(), 1);
}

TEST(Cancel, EndsARequestTheServerHolds) {
    LoopbackServer s;
    auto http = client();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Sets the flag only after the server counts the request, so the cancel lands while the
    // request is held. The jthread joins when the test ends.
    std::jthread canceller([&] {
        while (s.hanging() == 0) std::this_thread::sleep_for(5ms);
        cancel->store(true);
    });
    HttpGet get;
    get.url = s.url("/hang");
    get.stall_timeout_ms = 0;  // only the cancel ends it
    get.cancel = cancel;
    auto got = http->get(get);
    // Released only now: the request ended while the server still held it.
    s.release();
    ASSERT_FALSE(got);
    EXPECT_EQ(to_string(got.error()), "cancelled");
}

}  // namespace
}  // namespace vantrel
