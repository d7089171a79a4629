#include "platform/linux/glib/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/linux/glib/debug_log.h"

namespace vantrel::linux_shell {

namespace {

constexpr size_t max_message = 1 << 20;
constexpr char ack = 'A';

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool get_u32(const std::string& in, size_t& pos, uint32_t& v) {
    if (in.size() < pos + 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    pos += 4;
    return true;
}

socklen_t socket_address(const std::string& identifier, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string name = identifier + "-" + std::to_string(getuid());
    // One instance per user and X display: each display session has its own tray.
    if (const char* display = std::getenv("DISPLAY"); display && *display) name += std::string("-") + display;
    if (name.size() > sizeof(addr.sun_path) - 2) name.resize(sizeof(addr.sun_path) - 2);
    // Abstract namespace: a leading NUL, no file on disk, gone with the process.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == getuid();
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string current_dir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Hands the launch to the running instance and ends the process once it
// has answered. Returns when the instance closed the connection without an
// answer: it is ending, and this launch may take its place.
void hand_over(int fd, const std::vector<std::string>& args) {
    if (!peer_is_us(fd)) {
        std::fprintf(stderr, "vantrel: another user holds this program's instance socket\n");
        std::exit(1);
    }
    std::string msg = encode_launch(args, current_dir());
    char reply = 0;
    ssize_t n = 0;
    if (write_all(fd, msg.data(), msg.size())) {
        do {
            n = recv(fd, &reply, 1, 0);
        } while (n < 0 && errno == EINTR);
    }
    if (n == 1 && reply == ack) {
        close(fd);
        debug_log("handed the launch over to the running instance");
        std::exit(0);
    }
    debug_log("the running instance ended without taking the launch");
}

struct Connection {
    int fd;
    std::string data;
    SingleInstance::Callback* callback;
};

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
    debug_log("second launch received");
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
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return G_SOURCE_CONTINUE;
    if (!peer_is_us(client)) {
        close(client);
        return G_SOURCE_CONTINUE;
    }
    auto* conn = new Connection{client, {}, static_cast<SingleInstance::Callback*>(user)};
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, client, G_IO_IN, on_client_data, conn, close_connection);
    return G_SOURCE_CONTINUE;
}

}  // namespace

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
    if (data.size() < 4) return std::string_view("VNTL").starts_with(data) ? Result<bool>(false) : fail("bad launch message");
    if (data.compare(0, 4, "VNTL") != 0) return fail("bad launch message");
    size_t pos = 4;
    uint32_t count = 0;
    if (!get_u32(data, pos, count)) return false;
    if (count > max_message / 4) return fail("bad launch message");
    std::vector<std::string> out;
    for (uint32_t i = 0; i <= count; ++i) {
        uint32_t len = 0;
        if (!get_u32(data, pos, len)) return false;
        if (len > max_message) return fail("bad launch message");
        if (data.size() < pos + len) return false;
        out.push_back(data.substr(pos, len));
        pos += len;
    }
    if (pos != data.size()) return fail("bad launch message");
    cwd = out.back();
    out.pop_back();
    args = std::move(out);
    return true;
}

SingleInstance::~SingleInstance() {
    if (source_) g_source_remove(source_);
    if (fd_ >= 0) close(fd_);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& identifier,
                                                                const std::vector<std::string>& args,
                                                                Callback on_second_instance) {
    sockaddr_un addr;
    socklen_t len = socket_address(identifier, addr);
    // A running instance can end between our bind and our connect, or while
    // it holds our launch unanswered; then its socket is free again soon.
    constexpr int attempts = 50;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail("could not create the instance socket", Error(std::strerror(errno)));
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
            if (listen(fd, 8) != 0) {
                int e = errno;
                close(fd);
                return fail("could not listen on the instance socket", Error(std::strerror(e)));
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            return std::unique_ptr<SingleInstance>(new SingleInstance(fd, std::move(on_second_instance)));
        }
        if (errno != EADDRINUSE) {
            int e = errno;
            close(fd);
            return fail("could not bind the instance socket", Error(std::strerror(e)));
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) hand_over(fd, args);
        close(fd);
    }
    return fail("could not reach the running instance");
}

void SingleInstance::start_listening() {
    if (source_ || fd_ < 0) return;
    source_ = g_unix_fd_add(fd_, G_IO_IN, on_accept, &callback_);
}

}  // namespace vantrel::linux_shell
