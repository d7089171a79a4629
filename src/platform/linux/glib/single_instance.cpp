/*
 * Makes one process the running instance for a user and display, and lets later launches hand
 * their arguments to it. acquire holds an exclusive flock on a lock file in a private folder while
 * a Unix socket beside it is bound and listened on. A launch that cannot take the lock connects
 * instead, sends the encode_launch message and waits for a one-byte acknowledgement before
 * exiting. After start_listening, the running instance accepts same-user connections on the GLib
 * main loop. It buffers each connection until decode_launch sees a whole message, then runs the
 * callback and replies.
 */
#include "platform/linux/glib/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/linux/glib/debug_log.h"
#include "util/private_dir.h"

namespace vantrel::linux_shell {

namespace {

// Caps both the bytes buffered per connection and any single field length at 1 MiB.
constexpr size_t max_message = 1 << 20;
constexpr char ack = 'A';

// Lowest byte first: 5 is written as 05 00 00 00.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// When fewer than four bytes remain it returns false and leaves pos unchanged, which callers read
// as an incomplete message.
bool get_u32(const std::string& in, size_t& pos, uint32_t& v) {
    if (in.size() < pos + 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    pos += 4;
    return true;
}

// SO_PEERCRED reports the connecting process's credentials; if they cannot be read, the peer
// counts as someone else and is dropped.
bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == getuid();
}

using Clock = std::chrono::steady_clock;

// Clamped at zero because a negative poll timeout would wait forever; past the deadline poll only
// checks once.
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd until the deadline; false on a timeout.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    // After EINTR the remaining time is recomputed; a timeout (0) and any other error (<0) both
    // return false.
    for (;;) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, ms_left(deadline));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

[[noreturn]] void give_up() {
    std::fprintf(stderr, "vantrel: the running instance did not answer within %d seconds\n",
                 static_cast<int>(kAnswerWait.count()));
    std::exit(1);
}

// MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would end the process. A
// full non-blocking socket waits for POLLOUT until the deadline, and any other error or a
// zero-length send returns false.
bool write_all(int fd, const char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (!wait_for(fd, POLLOUT, deadline)) give_up();
            continue;
        }
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// An empty directory is sent when getcwd fails, for instance when the path exceeds PATH_MAX.
std::string current_dir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Hands the launch to the running instance and ends the process once it
// has answered, or with exit code 1 when it has not by the deadline (it is
// stopped or hung). Returns when the instance closed the connection without
// an answer: it is ending, and this launch may take its place.
void hand_over(int fd, const std::vector<std::string>& args, Clock::time_point deadline) {
    std::string msg = encode_launch(args, current_dir());
    if (!write_all(fd, msg.data(), msg.size(), deadline)) {
        debug_log("the running instance ended without taking the launch");
        return;
    }
    char reply = 0;
    ssize_t n = 0;
    // EINTR and EAGAIN retry, but only within the deadline. A zero return means the peer closed
    // without answering, and it falls through like any other error.
    for (;;) {
        if (!wait_for(fd, POLLIN, deadline)) give_up();
        n = recv(fd, &reply, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        break;
    }
    // Only the exact acknowledgement byte counts as taken; anything else lets acquire retry.
    if (n == 1 && reply == ack) {
        close(fd);
        debug_log("handed the launch over to the running instance");
        std::exit(0);
    }
    debug_log("the running instance ended without taking the launch");
}

// Owned by its GLib fd source and freed in close_connection; callback points at the
// SingleInstance's callback_.
struct Connection {
    int fd;
    std::string data;
    SingleInstance::Callback* callback;
};

// Each wakeup appends up to 4096 bytes and decodes the whole buffer from the start. Returning
// G_SOURCE_REMOVE without a reply closes the connection, and the second launch then treats the
// instance as ending and retries.
gboolean on_client_data(gint fd, GIOCondition, gpointer user) {
    auto* conn = static_cast<Connection*>(user);
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n <= 0) return G_SOURCE_REMOVE;
    conn->data.append(buf, static_cast<size_t>(n));
    if (conn->data.size() > max_message) return G_SOURCE_REMOVE;
    std::vector<std::string> args;
    std::string cwd;
    auto complete = decode_launch(conn->data, args, cwd);
    if (!complete) return G_SOURCE_REMOVE;
    if (!*complete) return G_SOURCE_CONTINUE;
    // A launch that stopped waiting has told its user so: it is not acted on later.
    pollfd p{fd, POLLRDHUP, 0};
    // The zero-timeout poll only inspects the current state: the sender's side closes only once it
    // has exited.
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP))) {
        debug_log("a second launch gave up before it was answered");
        return G_SOURCE_REMOVE;
    }
    debug_log("second launch received");
    // Runs on the main thread, since the source sits on the default main context; an empty
    // callback still gets the acknowledgement.
    if (*conn->callback) (*conn->callback)(std::move(args), std::move(cwd));
    char reply = ack;
    (void)send(fd, &reply, 1, MSG_NOSIGNAL);
    return G_SOURCE_REMOVE;
}

void close_connection(gpointer user) {
    auto* conn = static_cast<Connection*>(user);
    close(conn->fd);
    delete conn;
}

gboolean on_accept(gint fd, GIOCondition, gpointer user) {
    // Non-blocking, so a recv in on_client_data returns EAGAIN instead of stalling the main loop;
    // an accept failure keeps listening.
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return G_SOURCE_CONTINUE;
    if (!peer_is_us(client)) {
        close(client);
        return G_SOURCE_CONTINUE;
    }
    auto* conn = new Connection{client, {}, static_cast<SingleInstance::Callback*>(user)};
    // close_connection is the destroy notify: removing the source closes the client socket and
    // frees conn.
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, client, G_IO_IN, on_client_data, conn, close_connection);
    return G_SOURCE_CONTINUE;
}

}  // namespace

// For args {"a"} and cwd "/": "VNTL", 01 00 00 00, 01 00 00 00 "a", 01 00 00 00 "/", 18 bytes in
// all.
std::string encode_launch(const std::vector<std::string>& args, const std::string& cwd) {
    std::string out = "VNTL";
    put_u32(out, static_cast<uint32_t>(args.size()));
    for (const auto& a : args) {
        put_u32(out, static_cast<uint32_t>(a.size()));
        out += a;
    }
    put_u32(out, static_cast<uint32_t>(cwd.size()));
    out += cwd;
    return out;
}

Result<bool> decode_launch(const std::string& data, std::vector<std::string>& args, std::string& cwd) {
    // A short prefix of the magic is incomplete: "" and "VN" give false, while "XY" fails.
    if (data.size() < 4) return std::string_view("VNTL").starts_with(data) ? Result<bool>(false) : fail("bad launch message");
    if (data.compare(0, 4, "VNTL") != 0) return fail("bad launch message");
    size_t pos = 4;
    uint32_t count = 0;
    if (!get_u32(data, pos, count)) return false;
    // Each field needs at least four length bytes, so a larger count cannot fit within
    // max_message.
    if (count > max_message / 4) return fail("bad launch message");
    std::vector<std::string> out;
    // Runs count + 1 times: the final field is the working directory, split off afterwards. args
    // and cwd are only written once the whole message has parsed.
    for (uint32_t i = 0; i <= count; ++i) {
        uint32_t len = 0;
        if (!get_u32(data, pos, len)) return false;
        if (len > max_message) return fail("bad launch message");
        if (data.size() < pos + len) return false;
        out.push_back(data.substr(pos, len));
        pos += len;
    }
    // Trailing bytes make the message malformed, so each connection carries exactly one launch.
    if (pos != data.size()) return fail("bad launch message");
    cwd = out.back();
    out.pop_back();
    args = std::move(out);
    return true;
}

SingleInstance::~SingleInstance() {
    // Removing the accept source first stops new connections from being accepted during teardown.
    if (source_) g_source_remove(source_);
    // The name goes before the lock: a launch that finds the lock free
    // finds no old socket to reach.
    if (fd_ >= 0) {
        unlinkat(dir_fd_, socket_name_.c_str(), 0);
        close(fd_);
    }
    if (lock_fd_ >= 0) close(lock_fd_);
    if (dir_fd_ >= 0) close(dir_fd_);
}

Result<std::filesystem::path> instance_folder(const std::string& identifier) {
    // XDG_RUNTIME_DIR counts only as what it should be: this user's, closed to others.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        // lstat, so a symbolic link is not taken for the folder; the 0077 test rejects any group
        // or other permission bit.
        struct stat st{};
        if (lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & 0077) == 0) {
            return own_private_dir(std::filesystem::path(runtime) / identifier);
        }
        debug_log("XDG_RUNTIME_DIR is not this user's private folder");
    }
    const char* cache = g_get_user_cache_dir();
    if (!cache || !*cache) return fail("no folder for the instance socket");
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);  // a failure shows below
    return own_private_dir(std::filesystem::path(cache) / identifier);
}

// ":0" gives "display-:0" and an empty key gives "display-none". A key longer than 64 characters
// after "/" replacement becomes the first 32 hex digits of its SHA-256.
std::string instance_file_stem(const std::string& display_key) {
    std::string key = display_key.empty() ? std::string("none") : display_key;
    for (char& c : key) {
        if (c == '/') c = '_';
    }
    if (key.size() > 64) {
        gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, key.c_str(), -1);
        key = std::string(sum, 32);
        g_free(sum);
    }
    return "display-" + key;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& identifier,
                                                                const std::string& display_key,
                                                                const std::vector<std::string>& args,
                                                                Callback on_second_instance) {
    // A single deadline covers every retry and the hand-over, so the whole launch waits at most
    // kAnswerWait.
    const Clock::time_point deadline = Clock::now() + kAnswerWait;
    auto folder = instance_folder(identifier);
    if (!folder) return fail("no folder for the instance socket", folder.error());
    int dir_fd = open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0) return fail("could not open " + folder->string(), Error(std::strerror(errno)));
    const std::string stem = instance_file_stem(display_key);
    const std::string socket_name = stem + ".sock";

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (*folder / socket_name).string();
    // A long home folder does not fit the address: the folder's descriptor does.
    if (path.size() >= sizeof addr.sun_path) path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + socket_name;
    // The ">=" leaves room for the terminating NUL, which len counts.
    if (path.size() >= sizeof addr.sun_path) {
        close(dir_fd);
        return fail("the instance socket's name is too long");
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);

    // The lock says who is the instance; the socket is only how to reach it.
    int lock_fd = openat(dir_fd, (stem + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
        int e = errno;
        close(dir_fd);
        return fail("could not open the instance lock", Error(std::strerror(e)));
    }
    auto failed = [&](const char* what, int e) {
        close(lock_fd);
        close(dir_fd);
        return fail(what, Error(std::strerror(e)));
    };
    for (;;) {
        // LOCK_NB makes a held lock fail with EWOULDBLOCK. The lock lasts as long as lock_fd and
        // ends with the process even on a crash, so only the socket can be left behind.
        if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
            // A socket left by an instance that did not end cleanly.
            unlinkat(dir_fd, socket_name.c_str(), 0);
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) return failed("could not create the instance socket", errno);
            // A backlog of 8 pending connections; more can make a connect fail with EAGAIN.
            if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 8) != 0) {
                int e = errno;
                close(fd);
                return failed("could not listen on the instance socket", e);
            }
            return std::unique_ptr<SingleInstance>(
                new SingleInstance(dir_fd, lock_fd, fd, socket_name, std::move(on_second_instance)));
        }
        // EINTR simply loops and tries the lock again.
        if (errno != EWOULDBLOCK && errno != EINTR) return failed("could not lock the instance lock", errno);
        // Only this user can make a socket in the folder: whoever answers is
        // this user's instance. Not blocking: a stopped instance with a full
        // backlog must not hold the launch beyond the deadline.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return failed("could not create the instance socket", errno);
        // hand_over does not return when the launch was taken. A refused or missing socket, or a
        // full backlog, falls through to the retry.
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) hand_over(fd, args, deadline);
        close(fd);
        // The instance is starting (locked, not yet listening), ending, or
        // its backlog is full.
        if (Clock::now() >= deadline) give_up();
        // Retries every 20 ms, about 250 attempts in the five seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void SingleInstance::start_listening() {
    // Repeated calls do nothing, and so does a call without a socket; callback_ is passed by
    // address and lives as long as the object.
    if (source_ || fd_ < 0) return;
    source_ = g_unix_fd_add(fd_, G_IO_IN, on_accept, &callback_);
}

}  // namespace vantrel::linux_shell
