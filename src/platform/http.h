#pragma once
// A small HTTP(S) client as the program sees it: JSON POSTs to a server API,
// streamed PUTs of files to storage URLs, and GETs of an update feed and its
// downloads.
//
// Client-wide settings (user agent, connect limit, redirects, certificate
// verification) belong to the implementation; per request there are time
// limits and, for a GET, whether only https may be spoken. Every method may
// be called from any thread and blocks the calling thread until the reply
// has been received (or the request failed); requests on one client may run
// concurrently. Implementation:
// src/platform/linux/curl/http_curl.cpp (libcurl).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vantrel {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 0;
    std::string reason;    // the server's reason text; empty over HTTP/2
    HttpHeaders headers;   // of the final reply when redirects were followed
    std::string body;      // the whole body (empty when body_error is set)
    // Set when the reply head arrived but the body could not be read whole.
    std::optional<Error> body_error;
};

struct HttpPost {
    std::string url;
    HttpHeaders headers;              // sent in this order, after the client's own
    std::optional<std::string> body;  // none: no body at all
    uint64_t timeout_ms = 0;          // for the whole request; 0 = no limit
};

// Gives the next piece of a streamed body: a non-empty span that stays valid
// until the next call, an empty span at the end, or an error, which aborts
// the request. Called on the thread that sent the request.
using BodySource = std::function<Result<std::span<const char>>()>;

struct HttpPut {
    std::string url;
    HttpHeaders headers;   // sent in this order; a "content-length" given here is the one sent
    uint64_t size = 0;     // bytes the source will give
    BodySource source;
    uint64_t timeout_ms = 0;  // 0 = no limit
};

struct HttpGet {
    std::string url;
    HttpHeaders headers;             // sent in this order, after the client's own
    uint64_t timeout_ms = 0;         // for the whole request; 0 = no limit
    uint64_t stall_timeout_ms = 0;   // fails when nothing arrives for this long; 0 = never
    // Only https, for the URL and every redirect; plain http only to this
    // machine's loopback address (a local host). A URL against the rule
    // fails before anything is sent.
    bool https_only = false;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Fails when the request cannot be sent or the reply head does not
    // arrive (bad URL, name lookup, connect, TLS, time limit, a body source
    // error); any status is a successful result. The body is read whole.
    virtual Result<HttpResponse> post(const HttpPost& request) = 0;

    // As post; the reply body is read and dropped.
    virtual Result<HttpResponse> put(const HttpPut& request) = 0;

    // As post, without a body; the reply body is read whole.
    virtual Result<HttpResponse> get(const HttpGet& request) = 0;
};

}  // namespace vantrel
