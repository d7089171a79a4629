/*
 * Builds the ordered lookup list for one request path, and picks a content type from the extension
 * of a path's last segment.
 */
#include "platform/linux/gtk/asset_paths.h"

namespace vantrel::linux_shell {

std::vector<std::string> asset_candidates(std::string_view request_path) {
    std::string path(request_path);
    // An empty path becomes "/", so its candidates are "/", "/.html", "//index.html" and
    // "/index.html".
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    std::vector<std::string> out;
    out.push_back(path);
    out.push_back(path + ".html");
    out.push_back(path + "/index.html");
    out.emplace_back("/index.html");
    return out;
}

std::string_view asset_content_type(std::string_view asset_path) {
    auto slash = asset_path.rfind('/');
    // Only the last segment is searched for a dot, so "/a.b/c" has no extension and gets
    // application/octet-stream.
    auto name = slash == std::string_view::npos ? asset_path : asset_path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    auto ext = name.substr(dot + 1);
    if (ext == "html") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "json") return "application/json";
    if (ext == "png") return "image/png";
    return "application/octet-stream";
}

}  // namespace vantrel::linux_shell
