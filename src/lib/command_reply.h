#pragma once
// The answer of a page command: a JSON value, or the error text the page's
// call rejects with.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace vantrel {

using CommandReply = std::expected<nlohmann::json, std::string>;

inline CommandReply reply_error(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace vantrel
