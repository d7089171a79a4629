#pragma once
// The client of the sharing server: device registration (device.json), clip
// creation, the streamed uploads of video, thumbnail and card, completion.
//
// Every call blocks the calling worker thread until its requests have ended
// (the HTTP client waits on the network; upload_clip also sleeps between
// video attempts). upload_cancel is read with plain atomic loads before each
// video attempt, after each failed attempt, after each chunk of a PUT, by
// every request while it runs (so a cancel ends any of them within
// kCancelCheckMs) and between the steps after the video. Nothing here
// changes Phase except the progress of an Uploading phase.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "platform/http.h"
#include "util/error.h"

namespace vantrel {

struct ServerContext {
    std::string base_url;               // no trailing "/"
    std::filesystem::path device_file;  // device.json in the application data folder
    HttpClient* client = nullptr;       // not owned; shared by every request of a run
    // Ends the API requests when set; upload_clip puts its upload_cancel here.
    std::shared_ptr<const std::atomic<bool>> cancel;
};

// Server records. Each reads from an object by key (other keys skipped, a
// field given twice refused) or from an array of the fields in this order.
struct Device {
    std::string server;
    std::string token;
};
struct Registered {
    std::string token;
};
struct Created {
    std::string id;
    std::string video_upload_url;
    std::string thumb_upload_url;
    std::optional<std::string> card_upload_url;  // absent or null: none
};
struct Finished {
    std::string url;
};
struct ServerError {
    std::string error;
};

Result<Device> read_device(std::string_view json_text);
Result<Registered> read_registered(std::string_view json_text);
Result<Created> read_created(std::string_view json_text);
Result<Finished> read_finished(std::string_view json_text);
Result<ServerError> read_server_error(std::string_view json_text);

// Compact {"server":..,"token":..}, keys in that order.
std::string device_json(const Device& device);

// The base URL: VANTREL_SERVER when set and valid UTF-8 (also when empty),
// else the built-in default; every trailing "/" removed.
std::string server_base_url();
// The same rule for a given value (none: the variable is unset).
std::string server_base_url_from(const std::optional<std::string>& env_value);
inline constexpr const char* kDefaultServer = "https://share.vantrel.app";

// POST base_url + path with "authorization: Bearer {token}", a 30 s limit
// and the body as compact JSON ("application/json"), or no body at all.
// Fails only when the request could not be sent or the head not received:
// "could not reach Vantrel" around the client's error.
Result<HttpResponse> post_json(const ServerContext& ctx, const std::string& path,
                               const std::string& token,
                               const std::optional<std::string>& json_body);

// The reply itself for 2xx; else the server's `error` text, or
// "server answered {status}" when the body is not a ServerError.
Result<HttpResponse> read_response(HttpResponse response);

// The device token: the one in device.json when it was issued by base_url
// and can travel in a header (unless force), else a new one, which then
// replaces device.json (written 0600 in a folder that only the owner may
// enter). A new token that cannot travel in a header fails the call and is
// not saved.
Result<std::string> register_device(const ServerContext& ctx, bool force);

// The creation body: {"duration":..,"height":..,"size":..,"width":..}.
std::string creation_body(double duration, uint32_t width, uint32_t height, uint64_t size);

// One streamed request body over an open file.
struct UploadBody {
    std::FILE* file = nullptr;  // owned by the caller of upload_body_stream
    std::vector<char> buffer = std::vector<char>(262'144);
    std::shared_ptr<std::atomic<uint64_t>> sent = std::make_shared<std::atomic<uint64_t>>(0);
    uint64_t total = 0;
    std::function<void(double)> on_progress;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// The next chunk (at most 256 KiB; its bytes live in body.buffer until the
// next call), an empty span at the end, or an error ("cancelled" when the
// flag was set after the chunk was read; the chunk is then dropped).
Result<std::span<const char>> upload_body_stream(UploadBody& body);

// PUT the file with content-type, content-length and cache-control, no
// time limit but the stall limit. "connection problem" around the client's
// error when the request fails (a cancel, a stall, a transfer error after an
// early answer included); "storage answered {status}" for a non-2xx reply.
Status put_file(HttpClient& client, const std::string& url, const std::filesystem::path& file,
                const std::string& content_type, uint64_t size,
                std::function<void(double)> on_progress,
                std::shared_ptr<std::atomic<bool>> cancel, uint64_t stall_limit_ms = kStallLimitMs);

// Puts the fraction into Phase when it is Uploading. Any thread.
void set_upload_progress(App& app, double fraction);

// The timing of upload_clip; tests shorten it.
struct UploadTiming {
    // The waits before video attempts 2, 3 and 4.
    std::array<std::chrono::milliseconds, 3> waits{std::chrono::seconds(2), std::chrono::seconds(4),
                                                   std::chrono::seconds(8)};
    // Blocks for a wait; empty: sleeps, ending early on a cancel.
    std::function<void(std::chrono::milliseconds)> sleep;
    // A PUT that moves no byte for this long fails as timed out.
    uint64_t stall_limit_ms = kStallLimitMs;
};

// Registers (if needed), creates the clip, sends video (up to 4 attempts),
// thumbnail and card (best effort), completes it; the link, which must be a
// web link (check_web_link). A cancel at any step fails the run.
Result<std::string> upload_clip(const ServerContext& ctx, const ClipFiles& clip,
                                std::shared_ptr<std::atomic<bool>> upload_cancel, App& app,
                                const UploadTiming& timing = {});

}  // namespace vantrel
