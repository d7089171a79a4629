#pragma once
// One running instance per user and X display. The running instance listens
// on an abstract Unix socket named after the identifier, the user id and the
// display ($DISPLAY); a second
// launch connects, sends its arguments and working directory, waits for the
// acknowledgement (sent after the callback has run on the running
// instance's main thread) and ends with exit code 0.
//
// Both sides check the peer's user id (SO_PEERCRED): the running instance
// drops connections of other users, and a launch refuses to hand over to a
// socket that another user holds.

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
                                                           const std::vector<std::string>& args,
                                                           Callback on_second_instance);
    // Starts answering second launches on the main loop.
    void start_listening();

private:
    SingleInstance(int fd, Callback cb) : fd_(fd), callback_(std::move(cb)) {}
    int fd_ = -1;
    unsigned source_ = 0;
    Callback callback_;
};

// The wire form of a launch: "VNTL", u32 count, then each text and the
// working directory as u32 length + bytes (little-endian).
std::string encode_launch(const std::vector<std::string>& args, const std::string& cwd);
// Returns false while the message is incomplete; fails when it is malformed.
Result<bool> decode_launch(const std::string& data, std::vector<std::string>& args, std::string& cwd);

}  // namespace vantrel::linux_shell
