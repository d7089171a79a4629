/*
 * Performs blocking GET requests with libcurl for the updater. The URL's scheme and host decide
 * which protocols the transfer and its redirects may use, each request gets its own easy handle,
 * and the body is collected in memory. A feed request has a fixed total time limit, and a download
 * has only a stall limit. status_text turns a status code into text for error messages.
 */
#include "platform/linux/updater_http.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace vantrel::updater {

namespace {

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlEasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlSlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl's global setup runs once per process, however many threads make requests at the same
// time.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The protocols a transfer may use, starting with and redirected to.
Result<const char*> allowed_protocols(std::string_view url) {
    std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
    if (!parsed) {
        return fail("out of memory");
    }
    std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return fail("\"" + text + "\" is not a URL");
    }
    char* scheme = nullptr;
    char* host = nullptr;
    // A part that cannot be read leaves its pointer null and counts as empty, which fails the
    // checks below.
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    std::string s = scheme ? scheme : "";
    std::string h = host ? host : "";
    curl_free(scheme);
    curl_free(host);
    if (s == "https") {
        return "https";
    }
    bool loopback = h == "localhost" || h == "[::1]" || h.starts_with("127.");
    if (s == "http" && loopback) {
        return "http,https";
    }
    return fail("\"" + text + "\" is not an https URL");
}

// Returning less than size * count would make libcurl abort the transfer, so each chunk is
// appended whole.
size_t append_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

Status check_update_url(std::string_view url) {
    auto protocols = allowed_protocols(url);
    if (!protocols) {
        return std::unexpected(protocols.error());
    }
    return {};
}

Result<HttpAnswer> http_get(const std::string& url, const std::string& accept, RequestKind kind,
                            const std::string& user_agent) {
    auto protocols = allowed_protocols(url);
    if (!protocols) {
        return std::unexpected(protocols.error());
    }
    global_init();
    std::unique_ptr<CURL, CurlEasyFree> curl(curl_easy_init());
    if (!curl) {
        return fail("could not start an HTTP request");
    }
    std::unique_ptr<curl_slist, CurlSlistFree> headers(
        curl_slist_append(nullptr, ("Accept: " + accept).c_str()));
    HttpAnswer answer;
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The same list limits the first request and every redirect, of which at most 10 are followed.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, *protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, *protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    // An empty string asks libcurl to offer and decode every encoding it supports.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // Keeps libcurl from using signals for its timeouts, which matters when requests run on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // A feed must finish within 30 seconds in all. A download may run as long as it keeps moving,
    // but fails after 60 seconds below 1 byte per second.
    if (kind == RequestKind::Feed) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    } else {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // libcurl's detailed error text is preferred; the generic text of the code is used when
        // the buffer stayed empty.
        std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
        return fail(text);
    }
    // An HTTP error status is not a failure here; callers judge answer.status themselves.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

std::string status_text(long status) {
    static const std::pair<long, const char*> reasons[] = {
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"},
        {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
        {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"},
        {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
        {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
        {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
        {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"},
        {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
        {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
        {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {511, "Network Authentication Required"},
    };
    // e.g. 404 gives "404 Not Found"; a code that is not listed, such as 299, gives just "299".
    for (const auto& [code, reason] : reasons) {
        if (code == status) {
            return std::to_string(status) + " " + reason;
        }
    }
    return std::to_string(status);
}

}  // namespace vantrel::updater
