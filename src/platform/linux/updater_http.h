#pragma once
// The update service's own HTTP requests (libcurl). Any thread; each call
// blocks until the whole answer has arrived.
//
// Only https URLs are fetched, and plain http only to this machine's
// loopback address (a local update host); redirects follow the same rule.
// Server certificates are checked against the system's certificate store.

#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrel::updater {

struct HttpAnswer {
    long status = 0;
    std::string body;
};

enum class RequestKind {
    Feed,      // a small JSON answer: 30-second limit on the whole request
    Download,  // no overall limit; fails when the transfer stalls
};

// Fails for a URL that is not https (or http to the loopback address).
Status check_update_url(std::string_view url);

// GET url with the given Accept header. Any status is an answer; only a
// transport failure is an error.
Result<HttpAnswer> http_get(const std::string& url, const std::string& accept, RequestKind kind,
                            const std::string& user_agent);

// "404 Not Found": the code and its standard reason phrase (the code alone
// when it has none).
std::string status_text(long status);

}  // namespace vantrel::updater
