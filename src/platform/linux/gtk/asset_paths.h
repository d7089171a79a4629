#pragma once
// How the program's own scheme maps a request path onto the asset table.
// Pure functions; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::linux_shell {

// The paths a request is looked up under, in order: the path itself, the
// path with ".html", the path with "/index.html", and the fallback
// "/index.html". A path without a leading "/" gets one.
std::vector<std::string> asset_candidates(std::string_view request_path);

// The content type of an asset by its kind (file extension): HTML, script,
// style sheet, JSON, PNG; anything else is application/octet-stream.
std::string_view asset_content_type(std::string_view asset_path);

}  // namespace vantrel::linux_shell
