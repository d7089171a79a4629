#pragma once
// A small HTTP(S) client as the program sees it: JSON POSTs to a server API,
// streamed PUTs of files to storage URLs, and GETs of an update feed and its
// downloads.
//
// Client-wide settings (user agent, connect limit, redirects, certificate
// verification) belong to the implementation; per request there are time
// limits, a cap on the reply body, a cancel flag and, for a GET, whether
// only https may be spoken. Every method may be called from any thread and
// blocks the calling thread until the reply has been received (or the
// request failed); requests on one client may run concurrently.
// Implementation: src/platform/linux/curl/http_curl.cpp (libcurl).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vantrel {

// A transfer that moves no byte, in either direction, for this long fails
// as a timed-out request. A working server or proxy never pauses this long
// in the middle of a request; one that accepts a request and then reads or
// answers nothing would otherwise hold it for good.
inline constexpr uint64_t kStallLimitMs = 30'000;

// The largest reply body the program reads by default. What it needs of
// the sharing server and of the update feed is a small JSON record; a reply
// that declares more, or whose body grows past it, fails at once instead of
// being read into memory.
inline constexpr uint64_t kMaxReplyBytes = 1u << 20;

// A running request looks at its cancel flag at least this often, in every
// state (name lookup, connect, TLS, a blocked send, waiting for the reply).
inline constexpr uint64_t kCancelCheckMs = 100;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 0;
    std::string reason;    // the server's reason text as sent (any bytes); empty over HTTP/2
    HttpHeaders headers;   // of the final reply when redirects were followed
    std::string body;      // the whole body (empty when body_error is set)
    // Set when the reply head arrived but the body could not be read whole
    // (it broke off, or it is larger than the request's cap).
    std::optional<Error> body_error;
};

// What every request carries.
struct HttpRequest {
    std::string url;
    HttpHeaders headers;                          // sent in this order, after the client's own
    uint64_t timeout_ms = 0;                      // for the whole request; 0 = no limit
    uint64_t stall_timeout_ms = kStallLimitMs;    // nothing moved for this long: timed out; 0 = never
    uint64_t max_reply_bytes = kMaxReplyBytes;    // a larger reply body is not read; 0 = no cap
    // Set to true while the request runs, the request fails with "cancelled"
    // within kCancelCheckMs. May be null.
    std::shared_ptr<const std::atomic<bool>> cancel;
};

struct HttpPost : HttpRequest {
    std::optional<std::string> body;  // none: no body at all
};

// Gives the next piece of a streamed body: a non-empty span that stays valid
// until the next call, an empty span at the end, or an error, which aborts
// the request. Called on the thread that sent the request.
using BodySource = std::function<Result<std::span<const char>>()>;

struct HttpPut : HttpRequest {
    // A "content-length" given in headers is the one sent.
    uint64_t size = 0;  // bytes the source will give
    BodySource source;
};

struct HttpGet : HttpRequest {
    // Only https, for the URL and every redirect; plain http only to a
    // loopback address (127.0.0.0/8, ::1) or the name localhost, and a
    // redirect from there only to https or to the same origin. A URL against
    // the rule fails before anything is sent to it.
    bool https_only = false;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Fails when the request cannot be sent or the reply head does not
    // arrive (bad URL, name lookup, connect, TLS, a time limit, a stall, a
    // cancel, a body source error); any status is a successful result. The
    // body is read whole, up to the request's cap (see body_error).
    virtual Result<HttpResponse> post(const HttpPost& request) = 0;

    // As post, but a success (2xx) is an answer only when the whole body was
    // sent and the transfer ended without error; a refusal (any other
    // status) is one also when it came early and the transfer then broke
    // off. The reply body is read and dropped.
    virtual Result<HttpResponse> put(const HttpPut& request) = 0;

    // As post, without a body.
    virtual Result<HttpResponse> get(const HttpGet& request) = 0;
};

}  // namespace vantrel
