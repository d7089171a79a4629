#include "platform/linux/curl/http_curl.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <strings.h>
#include <tuple>

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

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

std::string size_text(uint64_t bytes) {
    if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string duration_text(uint64_t ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// One exchange: the reply head as it arrives, the body and the stream state.
struct Exchange {
    HttpResponse response;
    bool head_done = false;
    bool keep_body = true;
    bool follows_redirects = true;
    uint64_t max_body = 0;   // 0: no cap
    uint64_t body_bytes = 0;  // received, kept or not
    bool too_large = false;
    BodySource source;
    std::span<const char> pending;
    std::optional<Error> source_error;
    curl_socket_t socket = CURL_SOCKET_BAD;  // of the connection in use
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
    size_t n = size * count;
    if (ex->max_body > 0 && ex->body_bytes + n > ex->max_body) {
        // A short count ends the transfer: the rest is never read.
        ex->too_large = true;
        return 0;
    }
    ex->body_bytes += n;
    if (ex->keep_body) ex->response.body.append(data, n);
    return n;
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

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

Result<UrlParts> url_parts(std::string_view url) {
    std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
    if (!parsed) return fail("out of memory");
    std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return fail("\"" + text + "\" is not a URL");
    }
    UrlParts parts;
    for (auto [part, out, flags] : {std::tuple{CURLUPART_SCHEME, &parts.scheme, 0u},
                                    std::tuple{CURLUPART_HOST, &parts.host, 0u},
                                    std::tuple{CURLUPART_PORT, &parts.port, unsigned(CURLU_DEFAULT_PORT)}}) {
        char* value = nullptr;
        if (curl_url_get(parsed.get(), part, &value, flags) == CURLUE_OK && value) *out = value;
        curl_free(value);
    }
    for (char& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return parts;
}

// The host read as an address, never as text: "127.0.0.1.example" is a
// name like any other.
bool loopback_host(const std::string& host) {
    if (strcasecmp(host.c_str(), "localhost") == 0) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        std::string inner = host.substr(1, host.size() - 2);
        in6_addr v6{};
        if (inet_pton(AF_INET6, inner.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return false;
}

Result<UrlParts> https_only_parts(std::string_view url) {
    auto parts = url_parts(url);
    if (!parts) return parts;
    if (parts->scheme == "https") return parts;
    if (parts->scheme == "http" && loopback_host(parts->host)) return parts;
    return fail("\"" + std::string(url) + "\" is not an https URL");
}

Error curl_error(CURLcode code, const char* detail) {
    std::string text = curl_easy_strerror(code);
    std::string more = detail;
    while (!more.empty() && (more.back() == '\n' || more.back() == '\r')) more.pop_back();
    if (!more.empty() && more != text) return Error(text, Error(more));
    return Error(text);
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Bytes that have moved so far: received, and sent as far as the peer has
// acknowledged them. What curl has handed to the socket may wait in the
// kernel's send queue (megabytes on a slow link) long after curl is done
// with it; that is still moving while the queue drains.
curl_off_t bytes_moved(CURL* curl, const Exchange& ex) {
    curl_off_t up = 0, down = 0;
    long head = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(curl, CURLINFO_HEADER_SIZE, &head);
    int queued = 0;
    if (ex.socket != CURL_SOCKET_BAD && ::ioctl(ex.socket, SIOCOUTQ, &queued) == 0) up -= queued;
    return up + down + head;
}

// The transfer's socket, known from its making to its closing.
int on_socket_made(void* user, curl_socket_t fd, curlsocktype) {
    static_cast<Exchange*>(user)->socket = fd;
    return CURL_SOCKOPT_OK;
}

int on_socket_close(void* user, curl_socket_t fd) {
    auto* ex = static_cast<Exchange*>(user);
    if (ex->socket == fd) ex->socket = CURL_SOCKET_BAD;
    return ::close(fd);
}

enum class Stop { none, cancelled, stalled };

// How one transfer ended.
struct Ended {
    CURLcode code = CURLE_OK;
    Stop stop = Stop::none;
    std::string detail;        // curl's own words on the failure
    std::string redirect_url;  // where a 3xx points when redirects are not followed
};

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(CurlHttpSettings settings) : settings_(std::move(settings)) {}

    Result<HttpResponse> post(const HttpPost& request) override {
        HeaderList headers;
        if (auto added = add_headers(headers, request.headers); !added) return std::unexpected(added.error());
        // Without a body curl would still announce a form content type.
        if (!request.body && !headers.add("Content-Type:")) return fail("out of memory");
        headers.add("Expect:");

        // Made before the handle, so that it outlives every callback.
        Exchange ex;
        CurlHandle h;
        if (!h.curl) return fail("could not create an HTTP handle");
        common_options(h.curl, request.url, request, request.timeout_ms, ex);
        curl_easy_setopt(h.curl, CURLOPT_POST, 1L);
        const std::string& body = request.body ? *request.body : empty_;
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, headers.list);
        return conclude(h.curl, ex, perform(h.curl, request, ex), request, true);
    }

    Result<HttpResponse> put(const HttpPut& request) override {
        HeaderList headers;
        if (auto added = add_headers(headers, request.headers); !added) return std::unexpected(added.error());
        // The body is sent at once; waiting for "100 Continue" only costs a round trip.
        headers.add("Expect:");

        // Made before the handle, so that it outlives every callback.
        Exchange ex;
        CurlHandle h;
        if (!h.curl) return fail("could not create an HTTP handle");
        ex.keep_body = false;
        ex.source = request.source;
        common_options(h.curl, request.url, request, request.timeout_ms, ex);
        curl_easy_setopt(h.curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h.curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.size));
        curl_easy_setopt(h.curl, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(h.curl, CURLOPT_READDATA, &ex);
        curl_easy_setopt(h.curl, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024L);
        curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, headers.list);
        auto answer = conclude(h.curl, ex, perform(h.curl, request, ex), request, false);
        // curl takes a whole reply that comes early as the end of the
        // request, also when the server then closed the connection on the
        // rest of the body. A refusal may come early; a success may not.
        curl_off_t sent = 0;
        curl_easy_getinfo(h.curl, CURLINFO_SIZE_UPLOAD_T, &sent);
        bool success = answer && answer->status >= 200 && answer->status <= 299;
        if (success && static_cast<uint64_t>(sent) != request.size) {
            return fail("the body was not sent whole",
                        Error("the server answered " + std::to_string(answer->status) + " after " +
                              std::to_string(sent) + " of " + std::to_string(request.size) + " bytes"));
        }
        return answer;
    }

    Result<HttpResponse> get(const HttpGet& request) override {
        if (!request.https_only) return get_once(request, request.url, true, request.timeout_ms).first;
        // Redirects are followed here, one hop at a time, so that each
        // target is held to the rule before anything is sent to it.
        const Clock::time_point start = Clock::now();
        std::string url = request.url;
        auto parts = https_only_parts(url);
        if (!parts) return std::unexpected(parts.error());
        for (long hop = 0;; ++hop) {
            uint64_t timeout_ms = request.timeout_ms;
            if (timeout_ms > 0) {
                auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                if (static_cast<uint64_t>(spent) >= timeout_ms) {
                    return std::unexpected(curl_error(CURLE_OPERATION_TIMEDOUT, ""));
                }
                timeout_ms -= static_cast<uint64_t>(spent);
            }
            auto [answer, next] = get_once(request, url, false, timeout_ms);
            if (!answer || !is_redirect(answer->status) || next.empty()) return answer;
            if (hop >= settings_.max_redirects) {
                return fail(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS),
                            Error("Maximum (" + std::to_string(settings_.max_redirects) + ") redirects followed"));
            }
            auto target = https_only_parts(next);
            if (!target) return std::unexpected(target.error());
            bool same_origin = target->scheme == parts->scheme && target->host == parts->host &&
                               target->port == parts->port;
            if (target->scheme != "https" && !same_origin) {
                return fail("the redirect to \"" + next + "\" leaves https");
            }
            url = std::move(next);
            parts = std::move(target);
        }
    }

private:
    static Status add_headers(HeaderList& list, const HttpHeaders& headers) {
        for (const auto& [name, value] : headers) {
            if (!valid_header_part(name) || !valid_header_part(value)) return fail("invalid header value");
            if (!list.add(value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory");
        }
        return {};
    }

    std::pair<Result<HttpResponse>, std::string> get_once(const HttpGet& request, const std::string& url, bool follow,
                                                          uint64_t timeout_ms) {
        HeaderList headers;
        if (auto added = add_headers(headers, request.headers); !added) return {std::unexpected(added.error()), {}};

        Exchange ex;
        CurlHandle h;
        if (!h.curl) return {fail("could not create an HTTP handle"), {}};
        common_options(h.curl, url, request, timeout_ms, ex);
        curl_easy_setopt(h.curl, CURLOPT_HTTPGET, 1L);
        if (!follow) {
            ex.follows_redirects = false;
            curl_easy_setopt(h.curl, CURLOPT_FOLLOWLOCATION, 0L);
            const char* scheme = url_parts(url).value_or(UrlParts{}).scheme == "https" ? "https" : "http";
            curl_easy_setopt(h.curl, CURLOPT_PROTOCOLS_STR, scheme);
        }
        curl_easy_setopt(h.curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, headers.list);
        Ended ended = perform(h.curl, request, ex);
        std::string next = ended.redirect_url;
        return {conclude(h.curl, ex, ended, request, true), std::move(next)};
    }

    void common_options(CURL* curl, const std::string& url, const HttpRequest& request, uint64_t timeout_ms,
                        Exchange& ex) {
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
        curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, on_socket_made);
        curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, on_socket_close);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &ex);
        ex.max_body = request.max_reply_bytes;
        // A reply that declares more than the cap ends as soon as its head says so.
        if (request.max_reply_bytes > 0)
            curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_reply_bytes));
    }

    // Drives the transfer in short turns: each turn waits at most
    // kCancelCheckMs for the sockets, then looks at the cancel flag and at
    // whether any byte moved. (curl's own progress callback is not called
    // while it connects, nor its read callback while a send is blocked, so
    // neither could see a cancel in time.)
    static Ended perform(CURL* curl, const HttpRequest& request, const Exchange& ex) {
        Ended ended;
        char detail[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
        CURLM* multi = curl_multi_init();
        if (!multi) {
            ended.code = CURLE_OUT_OF_MEMORY;
            return ended;
        }
        curl_multi_add_handle(multi, curl);
        const auto stall = std::chrono::milliseconds(request.stall_timeout_ms);
        Clock::time_point last_moved = Clock::now();
        curl_off_t last_count = -1;
        int running = 1;
        while (running) {
            if (request.cancel && request.cancel->load()) {
                ended.stop = Stop::cancelled;
                break;
            }
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                ended.code = CURLE_OUT_OF_MEMORY;
                break;
            }
            if (!running) break;
            curl_off_t count = bytes_moved(curl, ex);
            Clock::time_point now = Clock::now();
            if (count != last_count) {
                last_count = count;
                last_moved = now;
            } else if (request.stall_timeout_ms > 0 && now - last_moved >= stall) {
                ended.stop = Stop::stalled;
                break;
            }
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(kCancelCheckMs), nullptr);
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) ended.code = msg->data.result;
        }
        curl_multi_remove_handle(multi, curl);
        curl_multi_cleanup(multi);
        char* redirect = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
            ended.redirect_url = redirect;
        ended.detail = detail;
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        return ended;
    }

    // The request's result from how it ended. A reply whose head arrived is
    // an answer even when the transfer then broke off, but for a PUT only a
    // refusal is (any_status false): a success that ends in a transfer error
    // is a body the server may not have had whole.
    static Result<HttpResponse> conclude(CURL* curl, Exchange& ex, const Ended& ended, const HttpRequest& request,
                                         bool any_status) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        ex.response.status = static_cast<int>(status);
        if (ended.stop == Stop::cancelled) return fail("cancelled");
        if (ended.stop == Stop::stalled) {
            return fail(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT),
                        Error("nothing was sent or received for " + duration_text(request.stall_timeout_ms)));
        }
        if (ex.source_error) return fail("error sending the request body", std::move(*ex.source_error));
        if (ended.code == CURLE_OK) return std::move(ex.response);
        bool too_large = ex.too_large || ended.code == CURLE_FILESIZE_EXCEEDED;
        Error why = too_large ? Error("the reply is larger than " + size_text(request.max_reply_bytes))
                              : curl_error(ended.code, ended.detail.c_str());
        // The head of the final reply arrived; only its body broke off or
        // was refused. (A redirect's head is not final: the request failed
        // on the way.)
        bool final_head = status >= 200 && !(status >= 300 && status < 400 && ex.follows_redirects);
        bool answered = too_large ? status >= 200 : ex.head_done && final_head;
        if (answered && (any_status || status > 299)) {
            ex.response.body.clear();
            ex.response.body_error = std::move(why);
            return std::move(ex.response);
        }
        return std::unexpected(std::move(why));
    }

    CurlHttpSettings settings_;
    const std::string empty_;
};

}  // namespace

Status check_https_only(std::string_view url) {
    auto parts = https_only_parts(url);
    if (!parts) return std::unexpected(parts.error());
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
