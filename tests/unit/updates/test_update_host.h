#pragma once
// A local update host on the loopback address (cpp-httplib) for the update
// service's tests: each path answers with a set status and body, and every
// request is recorded. A hook set for a path runs before its answer (on the
// host's thread). Serves on its own thread until destroyed.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace vantrel::testing {

struct HostAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // When set, the answer declares this many bytes and sends the body over
    // and over until they are sent or the client has gone.
    uint64_t declared_size = 0;
};

struct HostRequest {
    std::string path;
    std::multimap<std::string, std::string> params;
    std::string accept;
    std::string user_agent;
};

class UpdateHost {
public:
    UpdateHost() {
        server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::function<void()> hook;
            {
                std::lock_guard lock(mutex_);
                if (auto h = hooks_.find(req.path); h != hooks_.end()) hook = h->second;
            }
            if (hook) {
                hook();
            }
            std::lock_guard lock(mutex_);
            requests_.push_back(HostRequest{req.path, {req.params.begin(), req.params.end()},
                                            req.get_header_value("Accept"), req.get_header_value("User-Agent")});
            auto it = answers_.find(req.path);
            if (it == answers_.end()) {
                res.status = 404;
                return;
            }
            res.status = it->second.status;
            if (it->second.declared_size > 0) {
                auto block = std::make_shared<std::string>(it->second.body);
                res.set_content_provider(it->second.declared_size, it->second.content_type,
                                         [block](size_t, size_t length, httplib::DataSink& sink) {
                                             return sink.write(block->data(), std::min(length, block->size()));
                                         });
            } else if (!it->second.body.empty()) {
                res.set_content(it->second.body, it->second.content_type);
            }
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only ends a loop that has begun.
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~UpdateHost() {
        server_.stop();
        thread_.join();
    }

    void answer(const std::string& path, HostAnswer a) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(a);
    }
    void before_answer(const std::string& path, std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        hooks_[path] = std::move(hook);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<HostRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int hits(const std::string& path) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& r : requests_) {
            n += r.path == path ? 1 : 0;
        }
        return n;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, HostAnswer> answers_;
    std::map<std::string, std::function<void()>> hooks_;
    std::vector<HostRequest> requests_;
};

}  // namespace vantrel::testing
