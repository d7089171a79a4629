#pragma once
// The libcurl implementation of HttpClient. Settings are fixed when the
// client is made; each request uses a handle of its own, so requests may run
// on several threads at once. Certificates are always verified against the
// system's store; only http and https are spoken, also on redirects (see
// HttpGet::https_only for the stricter rule a request may ask for).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "util/error.h"

namespace vantrel {

struct CurlHttpSettings {
    std::string user_agent = "Vantrel/0.3.0";
    uint64_t connect_timeout_ms = 10'000;  // name lookup, TCP and TLS set-up
    long max_redirects = 10;
};

// Fails when libcurl cannot be initialised or lacks TLS support.
Result<std::unique_ptr<HttpClient>> make_curl_http_client(const CurlHttpSettings& settings = {});

// Whether a request with https_only may go to url: fails for anything but
// an https URL, or an http URL whose host is a loopback address (read as an
// address: 127.0.0.0/8 or ::1) or the name localhost.
Status check_https_only(std::string_view url);

}  // namespace vantrel
