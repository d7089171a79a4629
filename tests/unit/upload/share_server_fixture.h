/*
 * Spawns the share server as a child, learns the port it chose from the first line it prints, and
 * later reaches it over raw loopback sockets. Only the constructor reads that line, so ok() must
 * be checked before relying on the port. ok() is false when spawning failed or the line did not
 * match. state() parses with exceptions off, so an unreachable server or bad reply gives a
 * discarded JSON value that fails comparisons instead of throwing.
 */
#pragma once
// Runs tools/share_server on a free loopback port for one test: started with
// the given switches, stopped (SIGTERM, then waited for) by the destructor.
// state() reads its /_state counters.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Passed to posix_spawn so the server inherits the test's environment.
extern char** environ;

namespace vantrel::testing {

class ShareServer {
public:
    explicit ShareServer(std::vector<std::string> switches, std::filesystem::path data) {
        // --port 0 lets the system pick a free port, which the server reports on stdout.
        std::vector<std::string> args = {SHARE_SERVER_PATH, "--port", "0", "--data", data.string()};
        args.insert(args.end(), switches.begin(), switches.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Only the child's stdout goes into the pipe; the child closes both original ends after
        // the dup.
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, out[1]);
        int rc = ::posix_spawn(&pid_, args[0].c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        std::string line;
        // One byte at a time, so nothing past the first line is consumed.
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // The matching scheme becomes scheme_. A line matching neither leaves port_ at 0, and atoi
        // stops at the first non-digit.
        for (std::string scheme : {"http", "https"}) {
            const std::string prefix = "listening on " + scheme + "://127.0.0.1:";
            if (line.starts_with(prefix)) {
                port_ = std::atoi(line.c_str() + prefix.size());
                scheme_ = scheme;
            }
        }
    }
    ~ShareServer() {
        if (pid_ > 0) {
            // A SIGTERM that lands before the server's accept loop has started
            // is lost, so fall back to SIGKILL after a grace period.
            ::kill(pid_, SIGTERM);
            int status = 0;
            // 200 polls of 10 ms give the server two seconds to exit after SIGTERM.
            for (int i = 0; i < 200; ++i) {
                if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
                ::usleep(10 * 1000);
            }
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    // Not copyable: a copy would signal and reap the same child twice.
    ShareServer(const ShareServer&) = delete;
    ShareServer& operator=(const ShareServer&) = delete;

    bool ok() const { return pid_ > 0 && port_ > 0; }
    int port() const { return port_; }
    std::string base_url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

    // GET /_state over a plain socket (the client under test only POSTs and PUTs).
    nlohmann::json state() const { return nlohmann::json::parse(get("/_state"), nullptr, false); }

    // Sends one HTTP/1.1 request with Connection: close, reads until the server closes, and
    // returns everything after the first blank line. A failed connect or a reply with no header
    // end gives an empty string.
    std::string get(const std::string& path) const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return {};
        }
        std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        (void)!::write(fd, req.data(), req.size());
        std::string reply;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
        ::close(fd);
        size_t body = reply.find("\r\n\r\n");
        return body == std::string::npos ? std::string() : reply.substr(body + 4);
    }

private:
    // -1 until spawn succeeds; only positive values are signalled and waited for.
    pid_t pid_ = -1;
    int port_ = 0;
    std::string scheme_ = "http";
};

}  // namespace vantrel::testing
