/*
 * Runs the client side of a clip upload to the Vantrel server. It reads server replies strictly,
 * keeping a record's fields unique at the top level, and keeps the device token in a private
 * device file, registering anew only when needed. upload_clip drives the whole run: it gets a
 * token, creates the clip (re-registering once on a 401), sends the video with up to four
 * attempts, sends the images best effort, and completes the clip. The shared cancel flag is
 * checked between those steps and inside the body stream. Upload progress is written into the
 * app's uploading phase.
 */
#include "upload/server_client.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/atomic_file.h"
#include "util/float_format.h"
#include "util/http_status.h"
#include "util/json_strict.h"
#include "util/shown_text.h"
#include "util/web_link.h"

namespace vantrel {
namespace {

// Limit for the JSON requests (registration and post_json); file uploads use the caller's stall
// limit instead.
constexpr uint64_t kApiTimeoutMs = 30'000;

// Used when a 2xx reply's body could not be read or its record did not parse: the reader's error
// becomes the cause.
Error decode_error(Error reader) { return Error("error decoding response body", std::move(reader)); }

Error errno_error(int err) { return Error(std::strerror(err)); }

// Parses a record's text with its field names unique at the top level.
Result<std::vector<const nlohmann::json*>> fields_of(const nlohmann::json& doc,
                                                     std::span<const FieldSpec> fields,
                                                     std::size_t min_array_len,
                                                     std::string_view record) {
    // Passed on unchanged; each reader gives a minimum equal to the count of its fields not marked
    // false, and its type name for messages.
    return record_fields(doc, fields, min_array_len, record);
}

Result<nlohmann::json> parse_record(std::string_view text, std::span<const FieldSpec> fields) {
    // The table's names become the keys that parse_strict requires to be unique at depth 0.
    std::vector<std::string> names;
    for (const FieldSpec& f : fields) names.emplace_back(f.name);
    return parse_strict(text, unique_keys_at(0, std::move(names)));
}

// A token with control characters cannot travel in a header: such a token
// is never saved, and a saved one counts as no token at all.
bool valid_header_value(std::string_view v) {
    for (char ch : v) {
        auto c = static_cast<unsigned char>(ch);
        // Rejects C0 controls except tab, and DEL; bytes from 0x80 up pass, so UTF-8 text is kept.
        // For example "a\tb" passes and "a\nb" fails at 0x0A.
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// Makes `dir` (and missing parents) and leaves `dir` itself open to its owner only.
Status make_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    // An existing directory is not an error here; only a failure to create sets ec.
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(ec.message());
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno_error(errno));
    // Tightens only a directory owned by the effective user that has group or other bits set,
    // keeping the owner bits (0755 becomes 0700); a directory owned by someone else is left as it
    // is, without error.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) {
        if (::chmod(dir.c_str(), st.st_mode & 0700) != 0) return std::unexpected(errno_error(errno));
    }
    return {};
}

// device.json holds a secret: a 0600 temporary file renamed over the old one.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path dir = path.parent_path();
    // A bare file name has no parent, so the temporary file goes into the current directory beside
    // it.
    if (dir.empty()) dir = ".";
    static std::atomic<unsigned> counter{0};
    // The temporary name lives in the target's own directory so that rename replaces the old file
    // in one step; pid and counter keep concurrent writers, across and within processes, from
    // sharing a name.
    std::filesystem::path temp = dir / ("." + path.filename().string() + ".tmp." + std::to_string(::getpid()) +
                                        "." + std::to_string(counter.fetch_add(1)));
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno_error(errno));
    const char* p = bytes.data();
    size_t left = bytes.size();
    int err = 0;
    // Loops over partial writes and retries a write interrupted by a signal; any other error stops
    // the loop.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The data is flushed before the rename so the new name never points at unwritten contents;
    // the first error met is the one reported.
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    // On any failure the temporary file is removed; unless only the rename failed, the old device
    // file is untouched.
    if (err) {
        ::unlink(temp.c_str());
        return std::unexpected(errno_error(err));
    }
    return {};
}

}  // namespace

Result<Device> read_device(std::string_view text) {
    static constexpr FieldSpec fields[] = {{"server"}, {"token"}};
    auto doc = parse_record(text, fields);
    if (!doc) return std::unexpected(doc.error());
    auto f = fields_of(*doc, fields, 2, "struct Device");
    if (!f) return std::unexpected(f.error());
    auto server = read_string((*f)[0], "server");
    if (!server) return std::unexpected(server.error());
    auto token = read_string((*f)[1], "token");
    if (!token) return std::unexpected(token.error());
    // Both fields are required strings; the first missing or mistyped one fails the read.
    return Device{std::move(*server), std::move(*token)};
}

Result<Registered> read_registered(std::string_view text) {
    static constexpr FieldSpec fields[] = {{"token"}};
    auto doc = parse_record(text, fields);
    if (!doc) return std::unexpected(doc.error());
    auto f = fields_of(*doc, fields, 1, "struct Registered");
    if (!f) return std::unexpected(f.error());
    auto token = read_string((*f)[0], "token");
    if (!token) return std::unexpected(token.error());
    return Registered{std::move(*token)};
}

Result<Created> read_created(std::string_view text) {
    static constexpr FieldSpec fields[] = {
        {"id"}, {"video_upload_url"}, {"thumb_upload_url"}, {"card_upload_url", false}};
    auto doc = parse_record(text, fields);
    if (!doc) return std::unexpected(doc.error());
    auto f = fields_of(*doc, fields, 3, "struct Created");
    if (!f) return std::unexpected(f.error());
    Created out;
    auto id = read_string((*f)[0], "id");
    if (!id) return std::unexpected(id.error());
    auto video = read_string((*f)[1], "video_upload_url");
    if (!video) return std::unexpected(video.error());
    auto thumb = read_string((*f)[2], "thumb_upload_url");
    if (!thumb) return std::unexpected(thumb.error());
    auto card = read_optional_string((*f)[3], "card_upload_url");
    if (!card) return std::unexpected(card.error());
    return Created{std::move(*id), std::move(*video), std::move(*thumb), std::move(*card)};
}

Result<Finished> read_finished(std::string_view text) {
    static constexpr FieldSpec fields[] = {{"url"}};
    auto doc = parse_record(text, fields);
    if (!doc) return std::unexpected(doc.error());
    auto f = fields_of(*doc, fields, 1, "struct Finished");
    if (!f) return std::unexpected(f.error());
    auto url = read_string((*f)[0], "url");
    if (!url) return std::unexpected(url.error());
    return Finished{std::move(*url)};
}

Result<ServerError> read_server_error(std::string_view text) {
    static constexpr FieldSpec fields[] = {{"error"}};
    auto doc = parse_record(text, fields);
    if (!doc) return std::unexpected(doc.error());
    auto f = fields_of(*doc, fields, 1, "struct ServerError");
    if (!f) return std::unexpected(f.error());
    auto error = read_string((*f)[0], "error");
    if (!error) return std::unexpected(error.error());
    return ServerError{std::move(*error)};
}

std::string device_json(const Device& device) {
    // ordered_json keeps insertion order, so the file is always server then token.
    nlohmann::ordered_json j;
    j["server"] = device.server;
    j["token"] = device.token;
    return dump_compact(j);
}

std::string server_base_url_from(const std::optional<std::string>& env_value) {
    // A value that is not valid UTF-8 falls back to the default server. Trailing slashes are
    // stripped so that appending "/api/..." gives a single slash: "host//" becomes "host", and "/"
    // becomes empty.
    std::string url = (env_value && is_valid_utf8(*env_value)) ? *env_value : std::string(kDefaultServer);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string server_base_url() {
    const char* v = std::getenv("VANTREL_SERVER");
    return server_base_url_from(v ? std::optional<std::string>(v) : std::nullopt);
}

Result<HttpResponse> post_json(const ServerContext& ctx, const std::string& path,
                               const std::string& token,
                               const std::optional<std::string>& json_body) {
    if (!ctx.client) return fail("could not reach Vantrel", Error("no HTTP client"));
    // The token is checked before any request is built, so a bad token never reaches a header;
    // every failure here is reported under "could not reach Vantrel".
    if (!valid_header_value(token)) return fail("could not reach Vantrel", Error("invalid header value"));
    HttpPost req;
    req.url = ctx.base_url + path;
    req.headers.emplace_back("authorization", "Bearer " + token);
    if (json_body) {
        req.headers.emplace_back("content-type", "application/json");
        req.body = *json_body;
    }
    req.timeout_ms = kApiTimeoutMs;
    req.cancel = ctx.cancel;
    // Any status comes back as a response; the caller decides through read_response.
    auto reply = ctx.client->post(req);
    if (!reply) return fail("could not reach Vantrel", std::move(reply.error()));
    return std::move(*reply);
}

Result<HttpResponse> read_response(HttpResponse response) {
    // A 2xx reply passes unchanged; otherwise the server's own "error" text, cut by shown_text, is
    // shown if the body was read and parses, else the status text.
    if (response.status >= 200 && response.status <= 299) return response;
    if (!response.body_error) {
        if (auto err = read_server_error(response.body)) return fail(shown_text(err->error, kMaxShownErrorBytes));
    }
    return fail("server answered " + http_status_text(response.status, response.reason));
}

Result<std::string> register_device(const ServerContext& ctx, bool force) {
    if (!force) {
        // Without force, a saved token is reused only if the file reads (at most 1 MiB), parses,
        // names this same server and holds a usable token; anything else falls through to a fresh
        // registration.
        if (auto text = read_whole_file(ctx.device_file, 1u << 20)) {
            if (auto device = read_device(*text);
                device && device->server == ctx.base_url && valid_header_value(device->token))
                return device->token;
        }
    }
    if (!ctx.client) return fail("could not reach Vantrel", Error("no HTTP client"));
    HttpPost req;
    // Registration sends no authorization header and no body.
    req.url = ctx.base_url + "/api/devices";
    req.timeout_ms = kApiTimeoutMs;
    req.cancel = ctx.cancel;
    auto reply = ctx.client->post(req);
    if (!reply) return fail("could not reach Vantrel", std::move(reply.error()));
    auto ok = read_response(std::move(*reply));
    if (!ok) return std::unexpected(ok.error());
    if (ok->body_error) return std::unexpected(decode_error(*ok->body_error));
    auto registered = read_registered(ok->body);
    if (!registered) return std::unexpected(decode_error(registered.error()));
    // Checked before saving, so a saved token always passes valid_header_value.
    if (!valid_header_value(registered->token)) return fail("the server gave a device token that cannot be used");

    std::filesystem::path dir = ctx.device_file.parent_path();
    if (!dir.empty()) {
        // If the directory or the file cannot be written, the new token is not returned and the
        // whole call fails.
        if (auto made = make_private_dir(dir); !made) return std::unexpected(made.error());
    }
    Device device{ctx.base_url, registered->token};
    if (auto written = write_private_file(ctx.device_file, device_json(device)); !written)
        return std::unexpected(written.error());
    return std::move(registered->token);
}

std::string creation_body(double duration, uint32_t width, uint32_t height, uint64_t size) {
    std::string out = "{\"duration\":";
    // Keys go out in a fixed alphabetical order; a NaN or infinite duration becomes null, for
    // example {"duration":null,"height":720,"size":1000,"width":1280}.
    out += std::isfinite(duration) ? format_float(duration) : "null";
    out += ",\"height\":" + std::to_string(height);
    out += ",\"size\":" + std::to_string(size);
    out += ",\"width\":" + std::to_string(width);
    out += "}";
    return out;
}

Result<std::span<const char>> upload_body_stream(UploadBody& body) {
    size_t n = std::fread(body.buffer.data(), 1, body.buffer.size(), body.file);
    // Zero bytes with no stream error ends the body with an empty span; errno 0 after an error is
    // reported as EIO.
    if (n == 0) {
        if (std::ferror(body.file)) return fail("could not read the file", errno_error(errno ? errno : EIO));
        return std::span<const char>();
    }
    // Progress is total bytes sent over the expected size, with 0 treated as 1: 1000 bytes sent as
    // 600 then 400 reports 0.6, then 1.0.
    uint64_t sent = body.sent->fetch_add(n) + n;
    if (body.on_progress)
        body.on_progress(static_cast<double>(sent) / static_cast<double>(std::max<uint64_t>(body.total, 1)));
    // The cancel is checked after the chunk is counted, so a cancelled chunk is read but never
    // returned.
    if (body.cancel && body.cancel->load()) return fail("cancelled");
    return std::span<const char>(body.buffer.data(), n);
}

Status put_file(HttpClient& client, const std::string& url, const std::filesystem::path& file,
                const std::string& content_type, uint64_t size,
                std::function<void(double)> on_progress,
                std::shared_ptr<std::atomic<bool>> cancel, uint64_t stall_limit_ms) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return std::unexpected(errno_error(errno));
    struct Closer {
        std::FILE* f;
        // Closes the file on every return path, the upload's end included.
        ~Closer() { std::fclose(f); }
    } closer{f};

    UploadBody body;
    body.file = f;
    body.total = size;
    body.on_progress = std::move(on_progress);
    body.cancel = cancel;

    HttpPut req;
    req.url = url;
    // content-length comes from the size passed in, not from the file's length now; the cache
    // header marks the object as unchanging for 365 days.
    req.headers = {{"content-type", content_type},
                   {"content-length", std::to_string(size)},
                   {"cache-control", "public, max-age=31536000, immutable"}};
    req.size = size;
    // The source refers to body on this stack frame, so client.put must not keep it past its
    // return.
    req.source = [&body] { return upload_body_stream(body); };
    req.stall_timeout_ms = stall_limit_ms;
    // Also looked at while a send is blocked, which the body stream is not.
    req.cancel = std::move(cancel);
    auto reply = client.put(req);
    if (!reply) return fail("connection problem", std::move(reply.error()));
    // Any status outside 200 to 299 fails the upload with the storage's status text.
    if (reply->status < 200 || reply->status > 299)
        return fail("storage answered " + http_status_text(reply->status, reply->reason));
    return {};
}

void set_upload_progress(App& app, double fraction) {
    std::lock_guard lock(app.state->phase.mutex);
    // Only a phase that is still uploading is updated; once the phase has moved on, the fraction
    // is dropped.
    if (auto* up = std::get_if<PhaseUploading>(&app.state->phase.value)) up->progress = fraction;
}

namespace {

void wait_before_retry(std::chrono::milliseconds wait, const std::shared_ptr<std::atomic<bool>>& cancel) {
    // In short steps: a cancel during the wait ends the run at once.
    const auto step = std::chrono::milliseconds(kCancelCheckMs);
    // Checks the cancel before each step and sleeps at most one step, the last being the remainder
    // of the wait.
    for (auto left = wait; left.count() > 0 && !(cancel && cancel->load()); left -= step) {
        std::this_thread::sleep_for(std::min(left, step));
    }
}

}  // namespace

Result<std::string> upload_clip(const ServerContext& given, const ClipFiles& clip,
                                std::shared_ptr<std::atomic<bool>> upload_cancel, App& app,
                                const UploadTiming& timing) {
    // A copy, so every request of this run carries the upload's cancel flag without changing the
    // caller's context.
    ServerContext ctx = given;
    ctx.cancel = upload_cancel;
    auto cancelled = [&] { return upload_cancel && upload_cancel->load(); };

    std::error_code ec;
    uint64_t size = std::filesystem::file_size(clip.video, ec);
    // The size is read once and used both in the creation body and as the video's content-length.
    if (ec) return fail("could not read the recording", Error(ec.message()));

    std::string body = creation_body(clip.duration, clip.width, clip.height, size);

    // A request that a cancel ended fails the run as the cancel it is.
    auto failed = [&](Error err) { return cancelled() ? std::unexpected(Error("cancelled")) : std::unexpected(err); };

    auto token = register_device(ctx, false);
    if (!token) return failed(token.error());
    auto reply = post_json(ctx, "/api/clips", *token, body);
    if (!reply) return failed(reply.error());
    // A 401 means the saved token was refused: a forced registration replaces it and the creation
    // is tried once more; a second 401 fails in read_response.
    if (reply->status == 401) {
        token = register_device(ctx, true);
        if (!token) return failed(token.error());
        reply = post_json(ctx, "/api/clips", *token, body);
        if (!reply) return failed(reply.error());
    }
    auto created_reply = read_response(std::move(*reply));
    if (!created_reply) return std::unexpected(created_reply.error());
    if (created_reply->body_error) return std::unexpected(decode_error(*created_reply->body_error));
    auto created = read_created(created_reply->body);
    if (!created) return std::unexpected(decode_error(created.error()));

    set_upload_progress(app, 0.0);

    auto on_upload_progress = [&app](double fraction) { set_upload_progress(app, fraction); };
    std::optional<Error> last;
    // Attempt n after the first waits timing.waits[n - 2], so three waits are read (indexes 0 to
    // 2); a given timing.sleep replaces the cancel-checking wait.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        if (cancelled()) return fail("cancelled");
        if (attempt > 1) {
            auto wait = timing.waits[static_cast<size_t>(attempt - 2)];
            if (timing.sleep) timing.sleep(wait);
            else wait_before_retry(wait, upload_cancel);
        }
        auto sent = put_file(*ctx.client, created->video_upload_url, clip.video, "video/mp4", size,
                             on_upload_progress, upload_cancel, timing.stall_limit_ms);
        if (sent) {
            last.reset();
            break;
        }
        // A failure while cancelled ends the run at once with the put's own error, without further
        // attempts.
        if (cancelled()) return std::unexpected(sent.error());
        last = std::move(sent.error());
    }
    if (last) return std::unexpected(std::move(*last));

    // From here on a cancel still ends the run: the link is then neither
    // copied, opened nor kept, so nothing of the clip is left half done.
    auto send_image = [&](const std::filesystem::path& path, const std::optional<std::string>& url) {
        // Images are best effort: a missing URL, an empty path, an unreadable size or a failed
        // send is skipped and the clip still completes.
        if (!url || path.empty()) return;
        std::error_code size_ec;
        uint64_t image_size = std::filesystem::file_size(path, size_ec);
        if (size_ec) return;
        (void)put_file(*ctx.client, *url, path, "image/jpeg", image_size, [](double) {}, upload_cancel,
                       timing.stall_limit_ms);
    };
    if (cancelled()) return fail("cancelled");
    send_image(clip.thumbnail, created->thumb_upload_url);
    if (cancelled()) return fail("cancelled");
    send_image(clip.card, created->card_upload_url);
    if (cancelled()) return fail("cancelled");

    // Completion uses the token of this run, the re-registered one after a 401, and sends no body.
    auto done = post_json(ctx, "/api/clips/" + created->id + "/complete", *token, std::nullopt);
    if (!done) return failed(done.error());
    auto done_ok = read_response(std::move(*done));
    if (!done_ok) return std::unexpected(done_ok.error());
    if (done_ok->body_error) return std::unexpected(decode_error(*done_ok->body_error));
    auto finished = read_finished(done_ok->body);
    if (!finished) return std::unexpected(decode_error(finished.error()));
    // A cancel that came during completion still discards the link; otherwise the link is returned
    // only if check_web_link accepts it.
    if (cancelled()) return fail("cancelled");
    if (auto usable = check_web_link(finished->url); !usable) return std::unexpected(usable.error());
    return std::move(finished->url);
}

}  // namespace vantrel
