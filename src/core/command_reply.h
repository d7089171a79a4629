#pragma once
// The answer of a page command: a JSON value, or the error text the page's
// call rejects with. The value is an ordered_json so that replies whose key
// order is part of their format (the status reply) keep it when the shell
// serialises them; a plain nlohmann::json converts implicitly.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace vantrel {

using CommandReply = std::expected<nlohmann::ordered_json, std::string>;

inline CommandReply reply_error(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace vantrel
