#pragma once
// One running instance per user and X display. The instance holds a lock
// file and listens on a socket file, both in a folder that only this user
// can make: <XDG_RUNTIME_DIR>/<identifier>, or <cache folder>/<identifier>
// (mode 0700) when XDG_RUNTIME_DIR is unset or not this user's private
// folder. Their names come from the display key ("host:number"), so every
// way of writing one display meets one instance. A second launch connects,
// sends its arguments and working directory, waits for the acknowledgement
// (sent after the callback has run on the running instance's main thread)
// and ends with exit code 0; with no answer within 5 s it ends with a
// message on standard error and exit code 1.
//
// The running instance drops connections of other users (SO_PEERCRED).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/error.h"

namespace vantrel::linux_shell {

class SingleInstance {
public:
    using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;
    ~SingleInstance();

    // Becomes the running instance, or hands the launch over and ends the
    // process with exit code 0 (does not return then). Main thread, before
    // the event loop; no GTK needed.
    static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier,
                                                           const std::string& display_key,
                                                           const std::vector<std::string>& args,
                                                           Callback on_second_instance);
    // Starts answering second launches on the main loop.
    void start_listening();

private:
    SingleInstance(int dir_fd, int lock_fd, int fd, std::string socket_name, Callback cb)
        : dir_fd_(dir_fd), lock_fd_(lock_fd), fd_(fd), socket_name_(std::move(socket_name)),
          callback_(std::move(cb)) {}
    int dir_fd_ = -1;
    int lock_fd_ = -1;
    int fd_ = -1;
    std::string socket_name_;
    unsigned source_ = 0;
    Callback callback_;
};

// How long a second launch waits for the running instance.
inline constexpr std::chrono::seconds kAnswerWait{5};

// The folder of the lock and the socket (made 0700 and owner-checked).
Result<std::filesystem::path> instance_folder(const std::string& identifier);
// "display-" and the display key, safe as a file name ("/" written "_",
// a long key by its hash).
std::string instance_file_stem(const std::string& display_key);

// The wire form of a launch: "VNTL", u32 count, then each text and the
// working directory as u32 length + bytes (little-endian).
std::string encode_launch(const std::vector<std::string>& args, const std::string& cwd);
// Returns false while the message is incomplete; fails when it is malformed.
Result<bool> decode_launch(const std::string& data, std::vector<std::string>& args, std::string& cwd);

}  // namespace vantrel::linux_shell
