#pragma once
// Errors as values. An Error is a message with an optional cause; to_string
// writes the message followed by each cause, introduced by ": ".

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace vantrel {

struct Error {
    std::string message;
    std::shared_ptr<const Error> cause;  // may be empty

    Error() = default;
    explicit Error(std::string msg) : message(std::move(msg)) {}
    Error(std::string msg, Error inner)
        : message(std::move(msg)), cause(std::make_shared<const Error>(std::move(inner))) {}
};

// "message: cause: cause-of-cause ..."
std::string to_string(const Error& err);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(std::string message, Error cause) {
    return std::unexpected(Error(std::move(message), std::move(cause)));
}

}  // namespace vantrel
