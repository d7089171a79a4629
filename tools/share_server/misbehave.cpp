/*
 * Makes the share server misbehave on purpose so client tests meet broken replies.
 * set_misbehaviour picks one mode by name from kModes and stores it globally; the misbehave_ hooks
 * for registration, clip creation, uploads and completion check it and report whether they took
 * over the reply. Some modes bypass the HTTP library: connection_socket finds the request's socket
 * by its local and remote ports in /proc/self/fd, so hold can wait on it without answering and
 * raw_reply can write arbitrary bytes and shut it. The registration and sent-byte counters last
 * for the whole process.
 */
#include "misbehave.h"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

namespace share_server {

namespace {

using nlohmann::json;

// One selectable mode: the name tests pass and the text misbehaviour_help prints.
struct Mode {
    const char* name;
    const char* what;
};

// Every mode, with what it does. The names are what tests pass.
constexpr Mode kModes[] = {
    {"bad-reason", "clip creation answers \"599 \\xff\\xfe\": no standard reason, and not UTF-8"},
    {"error-long", "clip creation answers 403 with a JSON error text of 20,000 characters"},
    {"error-huge", "clip creation answers 400 with a JSON error text of 20 MB"},
    {"reply-huge", "registration answers 200 declaring a 1 GiB body, and sends it"},
    {"reply-endless", "registration answers 200 with a chunked body that never ends"},
    {"token-bad-once", "the first registration's token holds CR LF (no header value); later ones are good"},
    {"put-unread", "the video upload is accepted, its body never read and never answered"},
    {"put-no-answer", "the video upload's body is read whole and never answered"},
    {"put-early-ok", "the video upload is answered 200 after 100 kB, the connection then closed, "
                     "and counted as stored"},
    {"thumb-unread", "the thumbnail upload is accepted, its body never read and never answered"},
    {"complete-stall", "completion never answers"},
    {"link-empty", "completion answers the link \"\""},
    {"link-script", "completion answers the link \"javascript:alert(document.cookie)\""},
    {"link-long", "completion answers a link of 3,000 bytes"},
};

// Set only by set_misbehaviour, and only to a name listed in kModes.
std::string g_mode;
// Counts the filler bytes the huge and endless replies handed to the connection; read through
// misbehaviour_bytes_sent.
std::atomic<uint64_t> g_bytes_sent{0};
// Counts registrations in token-bad-once mode, so only the first one gets the broken token.
std::atomic<int> g_registrations{0};

bool mode_is(const char* name) { return g_mode == name; }

// A held connection ends when its client goes away; this long at most.
constexpr auto kHoldLimit = std::chrono::minutes(10);

// Holds a connection without reading or answering until the client has
// closed its side (or kHoldLimit has passed).
void hold(const httplib::Request& req) {
    // The socket is looked up again on every pass: once the connection is gone no descriptor
    // matches the ports and the wait ends.
    const auto until = std::chrono::steady_clock::now() + kHoldLimit;
    while (std::chrono::steady_clock::now() < until) {
        int fd = connection_socket(req.local_port, req.remote_port);
        if (fd < 0) return;
        // POLLRDHUP reports that the client closed its sending side; the 100 ms timeout lets the
        // deadline and the lookup be checked again.
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
    }
}

// Writes bytes to the connection as they are, then closes its sending side:
// the reply is whatever these bytes say, HTTP or not.
void raw_reply(const httplib::Request& req, const std::string& bytes, int how) {
    // how is passed to shutdown: SHUT_WR ends only the reply, SHUT_RDWR ends both directions;
    // writing stops early if send fails.
    int fd = connection_socket(req.local_port, req.remote_port);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a short write
        // continues from where it stopped.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::shutdown(fd, how);
}

}  // namespace

// Sends the bytes as the whole reply without waiting for the request body, then reads and discards
// what the client still sends until it closes, falls silent or 5 seconds pass.
void answer_before_body(const httplib::Request& req, const std::string& bytes) {
    int fd = connection_socket(req.local_port, req.remote_port);
    if (fd < 0) return;
    raw_reply(req, bytes, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char sink[64 * 1024];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // Waits at most the time left; a timeout or error ends the draining.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
    }
}

namespace {

const std::string& filler() {
    // Built once and shared by both filler providers: 64 KiB of spaces.
    static const std::string block(64 * 1024, ' ');
    return block;
}

}  // namespace

// Returns the first descriptor above 2 whose own and peer ports match, or -1; descriptors that are
// not connected sockets fail getsockname or getpeername and are skipped. Only ports are compared,
// not addresses.
int connection_socket(int local_port, int remote_port) {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    int found = -1;
    while (dirent* e = ::readdir(d)) {
        int fd = std::atoi(e->d_name);
        // Names such as "." parse as 0 and are skipped with the standard streams.
        if (fd <= 2) continue;
        sockaddr_storage a{}, b{};
        socklen_t la = sizeof a, lb = sizeof b;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &la) != 0) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&b), &lb) != 0) continue;
        auto port_of = [](const sockaddr_storage& s) -> int {
            if (s.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(s).sin_port);
            if (s.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(s).sin6_port);
            return -1;
        };
        if (port_of(a) == local_port && port_of(b) == remote_port) {
            found = fd;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// An unknown name returns false and leaves the current mode as it was.
bool set_misbehaviour(const std::string& name) {
    for (const Mode& m : kModes) {
        if (name == m.name) {
            g_mode = name;
            return true;
        }
    }
    return false;
}

std::string misbehaviour_help() {
    std::string out;
    for (const Mode& m : kModes) {
        std::string name = m.name;
        // Names are padded to 16 columns with at least one space: "bad-reason" has 10 characters
        // and gets 6 spaces.
        out += "    " + name + std::string(name.size() < 16 ? 16 - name.size() : 1, ' ') + m.what + "\n";
    }
    return out;
}

uint64_t misbehaviour_bytes_sent() { return g_bytes_sent.load(); }

bool misbehave_devices(const httplib::Request&, httplib::Response& res) {
    if (mode_is("token-bad-once")) {
        // fetch_add returns the old count: 0 on the first registration, which gets the bad token;
        // later ones return false and leave the reply to the caller.
        if (g_registrations.fetch_add(1) > 0) return false;
        res.status = 200;
        res.set_content(json{{"token", "tok\r\nX-Injected: 1"}}.dump(), "application/json");
        return true;
    }
    if (mode_is("reply-huge")) {
        res.status = 200;
        // Declares 1 GiB (1 << 30 bytes) and writes it in pieces of at most 64 KiB; a failed write
        // stops the provider.
        res.set_content_provider(size_t(1) << 30, "application/json",
                                 [](size_t, size_t length, httplib::DataSink& sink) {
                                     size_t n = std::min(length, filler().size());
                                     if (!sink.write(filler().data(), n)) return false;
                                     g_bytes_sent += n;
                                     return true;
                                 });
        return true;
    }
    if (mode_is("reply-endless")) {
        res.status = 200;
        // The provider never reports an end, so the body goes on until a write fails.
        res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
            if (!sink.write(filler().data(), filler().size())) return false;
            g_bytes_sent += filler().size();
            return true;
        });
        return true;
    }
    return false;
}

bool misbehave_create(const httplib::Request& req, httplib::Response& res) {
    if (mode_is("bad-reason")) {
        // The status line is written by hand and the sending side closed; true reports the reply
        // as taken over.
        raw_reply(req,
                  "HTTP/1.1 599 \xff\xfe\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
                  "Connection: close\r\n\r\nnot json\n",
                  SHUT_WR);
        return true;
    }
    if (mode_is("error-long")) {
        // The phrase is repeated until the text reaches at least 20,000 bytes, so it ends a little
        // above that.
        std::string text;
        while (text.size() < 20'000) text += "Speicherplatz \xc3\xbc" "berschritten; ";
        res.status = 403;
        res.set_content(json{{"error", text}}.dump(), "application/json");
        return true;
    }
    if (mode_is("error-huge")) {
        res.status = 400;
        res.set_content(json{{"error", std::string(20'000'000, 'x')}}.dump(), "application/json");
        return true;
    }
    return false;
}

PutOutcome misbehave_put(const std::string& kind, const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    if ((mode_is("put-unread") && kind == "video") || (mode_is("thumb-unread") && kind == "thumb")) {
        hold(req);
        res.status = 500;
        // Reached once the client has gone or the hold limit has passed.
        return PutOutcome::answered;
    }
    if (mode_is("put-no-answer") && kind == "video") {
        // Reads the whole body and discards it before holding.
        reader([](const char*, size_t) { return true; });
        hold(req);
        res.status = 500;
        return PutOutcome::answered;
    }
    if (mode_is("put-early-ok") && kind == "video") {
        uint64_t received = 0;
        // Returning false stops the reading: with pieces of 65,536 bytes, for example, the count
        // is 65,536 after the first (go on) and 131,072 after the second (stop).
        reader([&](const char*, size_t len) {
            received += len;
            return received < 100'000;
        });
        // The reply is written raw and both directions shut; as_stored reports the video as
        // counted as stored anyway.
        raw_reply(req, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", SHUT_RDWR);
        return PutOutcome::as_stored;
    }
    return PutOutcome::normal;
}

// true means completion is held and never answered; otherwise the link may be changed in place and
// false is returned.
bool misbehave_complete(const httplib::Request& req, std::string& link) {
    if (mode_is("complete-stall")) {
        hold(req);
        return true;
    }
    if (mode_is("link-empty")) link.clear();
    if (mode_is("link-script")) link = "javascript:alert(document.cookie)";
    // Appends a query of 3,000 "a" characters to the server's link.
    if (mode_is("link-long")) link += "?" + std::string(3000, 'a');
    return false;
}

}  // namespace share_server
