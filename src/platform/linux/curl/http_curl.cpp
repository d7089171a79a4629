#include "platform/linux/curl/http_curl.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace vantrel {
namespace {

struct CurlHandle {
    CURL* curl = curl_easy_init();
    ~CurlHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

// A header value with CR, LF or NUL would split the request; refuse it.
bool valid_header_part(const std::string& s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// One exchange: the reply head as it arrives, the body and the stream state.
struct Exchange {
    HttpResponse response;
    bool head_done = false;
    bool keep_body = true;
    BodySource source;
    std::span<const char> pending;
    std::optional<Error> source_error;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim reply or a redirect hop came before.
        ex->response.headers.clear();
        ex->response.reason.clear();
        ex->head_done = false;
        size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            std::string_view rest = line.substr(sp + 1);
            size_t sp2 = rest.find(' ');
            if (sp2 != std::string_view::npos) ex->response.reason = std::string(rest.substr(sp2 + 1));
        }
    } else if (line.empty()) {
        ex->head_done = true;
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        ex->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    if (ex->keep_body) ex->response.body.append(data, size * count);
    return size * count;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t room = size * count;
    if (ex->pending.empty()) {
        Result<std::span<const char>> next = ex->source();
        if (!next) {
            ex->source_error = std::move(next.error());
            return CURL_READFUNC_ABORT;
        }
        ex->pending = *next;
        if (ex->pending.empty()) return 0;
    }
    size_t n = std::min(room, ex->pending.size());
    std::memcpy(buffer, ex->pending.data(), n);
    ex->pending = ex->pending.subspan(n);
    return n;
}

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The protocols a transfer may start with and be redirected to.
Result<const char*> allowed_protocols(std::string_view url, bool https_only) {
    if (!https_only) return "http,https";
    std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
    if (!parsed) return fail("out of memory");
    std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return fail("\"" + text + "\" is not a URL");
    }
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    std::string s = scheme ? scheme : "";
    std::string h = host ? host : "";
    curl_free(scheme);
    curl_free(host);
    if (s == "https") return "https";
    bool loopback = h == "localhost" || h == "[::1]" || h.starts_with("127.");
    if (s == "http" && loopback) return "http,https";
    return fail("\"" + text + "\" is not an https URL");
}

Error curl_error(CURLcode code, const char* detail) {
    std::string text = curl_easy_strerror(code);
    std::string more = detail;
    while (!more.empty() && (more.back() == '\n' || more.back() == '\r')) more.pop_back();
    if (!more.empty() && more != text) return Error(text, Error(more));
    return Error(text);
}

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(CurlHttpSettings settings) : settings_(std::move(settings)) {}

    Result<HttpResponse> post(const HttpPost& request) override {
        HeaderList headers;
        if (auto added = add_headers(headers, request.headers); !added) return std::unexpected(added.error());
        // Without a body curl would still announce a form content type.
        if (!request.body && !headers.add("Content-Type:")) return fail("out of memory");
        headers.add("Expect:");

        CurlHandle h;
        if (!h.curl) return fail("could not create an HTTP handle");
        Exchange ex;
        common_options(h.curl, request.url, request.timeout_ms, ex);
        curl_easy_setopt(h.curl, CURLOPT_POST, 1L);
        const std::string& body = request.body ? *request.body : empty_;
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, headers.list);
        return perform(h.curl, ex);
    }

    Result<HttpResponse> put(const HttpPut& request) override {
        HeaderList headers;
        if (auto added = add_headers(headers, request.headers); !added) return std::unexpected(added.error());
        // The body is sent at once; waiting for "100 Continue" only costs a round trip.
        headers.add("Expect:");

        CurlHandle h;
        if (!h.curl) return fail("could not create an HTTP handle");
        Exchange ex;
        ex.keep_body = false;
        ex.source = request.source;
        common_options(h.curl, request.url, request.timeout_ms, ex);
        curl_easy_setopt(h.curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h.curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.size));
        curl_easy_setopt(h.curl, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(h.curl, CURLOPT_READDATA, &ex);
        curl_easy_setopt(h.curl, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024L);
        curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, headers.list);
        return perform(h.curl, ex);
    }

    Result<HttpResponse> get(const HttpGet& request) override {
        auto protocols = allowed_protocols(request.url, request.https_only);
        if (!protocols) return std::unexpected(protocols.error());
        HeaderList headers;
        if (auto added = add_headers(headers, request.headers); !added) return std::unexpected(added.error());

        CurlHandle h;
        if (!h.curl) return fail("could not create an HTTP handle");
        Exchange ex;
        common_options(h.curl, request.url, request.timeout_ms, ex);
        curl_easy_setopt(h.curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h.curl, CURLOPT_PROTOCOLS_STR, *protocols);
        curl_easy_setopt(h.curl, CURLOPT_REDIR_PROTOCOLS_STR, *protocols);
        curl_easy_setopt(h.curl, CURLOPT_ACCEPT_ENCODING, "");
        if (request.stall_timeout_ms > 0) {
            curl_easy_setopt(h.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(h.curl, CURLOPT_LOW_SPEED_TIME,
                             static_cast<long>((request.stall_timeout_ms + 999) / 1000));
        }
        curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, headers.list);
        return perform(h.curl, ex);
    }

private:
    static Status add_headers(HeaderList& list, const HttpHeaders& headers) {
        for (const auto& [name, value] : headers) {
            if (!valid_header_part(name) || !valid_header_part(value)) return fail("invalid header value");
            if (!list.add(value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory");
        }
        return {};
    }

    void common_options(CURL* curl, const std::string& url, uint64_t timeout_ms, Exchange& ex) {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, settings_.user_agent.c_str());
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout_ms));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, settings_.max_redirects);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    }

    Result<HttpResponse> perform(CURL* curl, Exchange& ex) {
        char detail[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
        CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        ex.response.status = static_cast<int>(status);
        if (ex.source_error) return fail("error sending the request body", std::move(*ex.source_error));
        if (code == CURLE_OK) return std::move(ex.response);
        // The head of the final reply arrived; only its body broke off. (A
        // redirect's head is not final: the request failed on the way.)
        if (ex.head_done && status >= 200 && !(status >= 300 && status < 400)) {
            ex.response.body.clear();
            ex.response.body_error = curl_error(code, detail);
            return std::move(ex.response);
        }
        return std::unexpected(curl_error(code, detail));
    }

    CurlHttpSettings settings_;
    const std::string empty_;
};

}  // namespace

Status check_https_only(std::string_view url) {
    auto protocols = allowed_protocols(url, true);
    if (!protocols) return std::unexpected(protocols.error());
    return {};
}

Result<std::unique_ptr<HttpClient>> make_curl_http_client(const CurlHttpSettings& settings) {
    static std::once_flag once;
    static CURLcode init_code = CURLE_OK;
    std::call_once(once, [] { init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init_code != CURLE_OK) return fail("could not initialise libcurl", Error(curl_easy_strerror(init_code)));
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !(info->features & CURL_VERSION_SSL)) return fail("libcurl has no TLS support");
    return std::unique_ptr<HttpClient>(new CurlHttpClient(settings));
}

}  // namespace vantrel
