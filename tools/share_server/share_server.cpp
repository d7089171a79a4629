// share_server: a local sharing server for Vantrel. It speaks the program's
// sharing API on plain HTTP:
//   POST /api/devices                 -> {"token": ...}
//   POST /api/clips (Bearer token)    -> {"id", "video_upload_url", "thumb_upload_url", "card_upload_url"}
//   PUT  <upload URLs>                 streamed to files under --data
//   POST /api/clips/{id}/complete      -> {"url": "http://host/c/{id}"}
//   GET  /c/{id}                       a page that plays the clip, the card as its preview
//   GET  /files/{id}/{video.mp4|thumb.jpg|card.jpg}
//   GET  /_state                       counters and clips, for tests
//   POST /r/{path}, /loop/...          redirects (307), for tests
// Switches inject the faults the client's tests need (see usage()), and
// --misbehave picks one of the broken servers of misbehave.cpp. It prints
// "listening on http://HOST:PORT" on stdout once it accepts connections and
// runs until SIGINT or SIGTERM, which end it at once.

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "misbehave.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A reply that a route gives in place of its work when --fail-api names that route; parse_args
// admits only statuses from 100 to 599. With html set, the body is an HTML page showing the
// status; otherwise it is JSON {"error": text}.
struct ApiFault {
    int status = 0;
    bool html = false;
    std::string text;
};

// Filled once by parse_args before the server starts, and only read by handlers afterwards.
// fail_puts and drop_puts are compared with the running PUT index, so they apply to the first
// uploads of the whole run, across clips and kinds.
struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    fs::path data = "share-data";
    int fail_puts = 0;
    int drop_puts = 0;
    int unauthorized_create = 0;
    int unauthorized_complete = 0;
    // Keyed by route name, so each route has at most one fault; a later --fail-api for the same
    // route replaces the earlier one.
    std::map<std::string, ApiFault> api_faults;  // devices | create | complete
    std::string created_shape = "full";          // full | no-card | null-card | no-thumb | array | number-id
    int slow_ms = 0;
    int slow_put_ms = 0;
    std::string link_base;  // the origin of the links completion returns; empty: the request's
    std::string tls_cert, tls_key;  // PEM files: speak HTTPS
};

// One per successful creation, kept in g_state.clips under its id. size is the video length from
// the creation body, and completion requires stored["video"] to equal it. key must match the key
// parameter of each upload URL.
struct Clip {
    std::string id;
    std::string token;
    std::string key;  // the secret in the upload URLs
    std::string creation_body;
    uint64_t size = 0;
    // Written only when a PUT's file has been renamed into place, or when misbehave_put reports
    // as_stored. A later PUT of the same kind overwrites the entry.
    std::map<std::string, uint64_t> stored;  // kind -> bytes
    // Header names are lowercased so tests can look them up in one case. A repeated PUT of the
    // same kind replaces the earlier headers, even if that PUT later drops or fails.
    std::map<std::string, std::map<std::string, std::string>> put_headers;  // kind -> headers
    bool completed = false;
};

// Shared by all handler threads, so every read and write happens under mutex. The counters count
// requests that reached each route, including requests answered with a fault.
struct State {
    std::mutex mutex;
    // Only presence matters; the value stored is always true.
    std::map<std::string, bool> tokens;
    std::map<std::string, Clip> clips;
    int devices = 0, creations = 0, completions = 0, puts = 0, puts_failed = 0, puts_dropped = 0;
    // Copied from the --unauthorized-* options in main. Each matching request decrements the count
    // until it reaches zero.
    int unauthorized_create_left = 0, unauthorized_complete_left = 0;
};

Options g_opt;
State g_state;

// Gives two lowercase hex digits per byte, so random_hex(8) yields a 16-character id. The
// generator is shared by handler threads, so draws happen under its own mutex.
std::string random_hex(size_t bytes) {
    static std::mutex m;
    static std::random_device rd;
    static std::mt19937_64 gen(rd());
    std::lock_guard lock(m);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        // Keeps only the low 8 bits of each 64-bit draw; for example, 0xA7 becomes "a7".
        auto b = static_cast<unsigned>(gen() & 0xFF);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& text) {
    send_json(res, status, json{{"error", text}});
}

// A configured fault for this route, if any; the reply is then written.
bool api_fault(const std::string& route, httplib::Response& res) {
    auto it = g_opt.api_faults.find(route);
    if (it == g_opt.api_faults.end()) return false;
    const ApiFault& f = it->second;
    res.status = f.status;
    if (f.html)
        res.set_content("<!doctype html><html><body><h1>" + std::to_string(f.status) +
                            "</h1><p>Something went wrong.</p></body></html>",
                        "text/html");
    else
        res.set_content(json{{"error", f.text}}.dump(), "application/json");
    return true;
}

// Delays only the API routes that call it (devices, create, complete); uploads wait per body piece
// through slow_put_ms instead.
void slow() {
    if (g_opt.slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_opt.slow_ms));
}

// Returns the token only if the header starts with exactly "Bearer " and handle_devices issued
// that token; any other case gives nullopt, which the routes turn into 401.
std::optional<std::string> bearer(const httplib::Request& req) {
    std::string auth = req.get_header_value("Authorization");
    if (!auth.starts_with("Bearer ")) return std::nullopt;
    std::string token = auth.substr(7);
    std::lock_guard lock(g_state.mutex);
    if (!g_state.tokens.count(token)) return std::nullopt;
    return token;
}

std::string origin(const httplib::Request& req) {
    std::string host = req.get_header_value("Host");
    if (host.empty()) host = g_opt.host + ":" + std::to_string(req.local_port);
    return (g_opt.tls_cert.empty() ? "http://" : "https://") + host;
}

// Gives <data>/clips/<id>. The upload and file routes only pass ids that match [0-9a-f]+.
fs::path clip_dir(const std::string& id) { return g_opt.data / "clips" / id; }

// Any kind other than video and thumb maps to card.jpg; the upload route only lets video, thumb or
// card through.
const char* file_name(const std::string& kind) {
    if (kind == "video") return "video.mp4";
    if (kind == "thumb") return "thumb.jpg";
    return "card.jpg";
}

// Shuts down this process's socket of the connection with these ports: the
// peer sees the connection drop in the middle of its request.
void drop_connection(int local_port, int remote_port) {
    int fd = share_server::connection_socket(local_port, remote_port);
    // If no socket is found (-1), nothing happens, and the caller still stops reading and answers.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// The steps run in this order: delay, configured fault, count, misbehave hook, token. A --fail-api
// reply is therefore not counted in devices, but a misbehave reply is.
void handle_devices(const httplib::Request& req, httplib::Response& res) {
    slow();
    if (api_fault("devices", res)) return;
    {
        std::lock_guard lock(g_state.mutex);
        ++g_state.devices;
    }
    if (share_server::misbehave_devices(req, res)) return;
    // 24 random bytes give a 48-character token.
    std::string token = random_hex(24);
    {
        std::lock_guard lock(g_state.mutex);
        g_state.tokens[token] = true;
    }
    send_json(res, 200, json{{"token", token}});
}

// The unauthorized countdown runs before the configured fault and the misbehave hook, and all
// three run before the token check. Every request adds to creations, even one answered by a fault.
void handle_create(const httplib::Request& req, httplib::Response& res) {
    slow();
    {
        std::lock_guard lock(g_state.mutex);
        ++g_state.creations;
        if (g_state.unauthorized_create_left > 0) {
            --g_state.unauthorized_create_left;
            send_error(res, 401, "invalid device token");
            return;
        }
    }
    if (api_fault("create", res)) return;
    if (share_server::misbehave_create(req, res)) return;
    auto token = bearer(req);
    if (!token) return send_error(res, 401, "invalid device token");
    // Parsing does not throw. Invalid JSON gives a discarded value that is not an object, so it
    // gets 400. size must be an unsigned integer, width and height integers, and duration a number
    // or null; {"size": -1, ...} is rejected.
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("size") || !body["size"].is_number_unsigned() ||
        !body.contains("width") || !body["width"].is_number_integer() || !body.contains("height") ||
        !body["height"].is_number_integer() || !body.contains("duration") ||
        !(body["duration"].is_number() || body["duration"].is_null()))
        return send_error(res, 400, "bad clip description");

    Clip clip;
    clip.id = random_hex(8);
    clip.token = *token;
    clip.key = random_hex(16);
    clip.creation_body = req.body;
    clip.size = body["size"].get<uint64_t>();
    std::error_code ec;
    // The directory is made at creation so that an upload's rename has a target. On failure the
    // reply is 500 and the clip is not recorded.
    fs::create_directories(clip_dir(clip.id), ec);
    if (ec) return send_error(res, 500, "storage unavailable");

    std::string base = origin(req) + "/upload/" + clip.id + "/";
    std::string q = "?key=" + clip.key;
    json out;
    // The shapes are: array, a list by position with no names; number-id, a number in place of the
    // id while the URLs keep the real one; no-thumb, the thumb URL left out; null-card, null for
    // the card; no-card, the card left out. The clip is stored under its real id in every shape.
    const std::string& shape = g_opt.created_shape;
    if (shape == "array") {
        out = json::array({clip.id, base + "video" + q, base + "thumb" + q, base + "card" + q});
    } else {
        out["id"] = clip.id;
        if (shape == "number-id") out["id"] = 42;
        out["video_upload_url"] = base + "video" + q;
        if (shape != "no-thumb") out["thumb_upload_url"] = base + "thumb" + q;
        if (shape == "null-card") out["card_upload_url"] = nullptr;
        else if (shape != "no-card") out["card_upload_url"] = base + "card" + q;
    }
    {
        std::lock_guard lock(g_state.mutex);
        // Recorded only after its directory exists, and before the reply, so a PUT finds the clip
        // as soon as the client holds its URLs.
        g_state.clips[clip.id] = clip;
    }
    send_json(res, 200, out);
}

// After the fault stages, the checks go 401 (unknown token), 404 (unknown id), 403 (another
// device's clip), then 409 (video not stored at its declared size). Thumb and card are not
// required.
void handle_complete(const httplib::Request& req, httplib::Response& res) {
    slow();
    std::string id = req.matches[1];
    {
        std::lock_guard lock(g_state.mutex);
        ++g_state.completions;
        if (g_state.unauthorized_complete_left > 0) {
            --g_state.unauthorized_complete_left;
            send_error(res, 401, "invalid device token");
            return;
        }
    }
    if (api_fault("complete", res)) return;
    auto token = bearer(req);
    if (!token) return send_error(res, 401, "invalid device token");
    {
        std::lock_guard lock(g_state.mutex);
        auto it = g_state.clips.find(id);
        if (it == g_state.clips.end()) return send_error(res, 404, "no such clip");
        Clip& clip = it->second;
        if (clip.token != *token) return send_error(res, 403, "not your clip");
        auto video = clip.stored.find("video");
        // Example: created with size 1000, video stored at 999 gives 409; a later whole PUT
        // overwrites the stored size, and completion then passes.
        if (video == clip.stored.end() || video->second != clip.size)
            return send_error(res, 409, "video not uploaded");
        // Set before misbehave_complete runs, so the page is served even if the hook replaces the
        // link or holds the connection.
        clip.completed = true;
    }
    std::string link_origin = g_opt.link_base.empty() ? origin(req) : g_opt.link_base;
    std::string link = link_origin + "/c/" + id;
    if (share_server::misbehave_complete(req, link)) return;
    send_json(res, 200, json{{"url", link}});
}

// Uses the content-reader form so the body is streamed to disk rather than held in memory. The
// steps are: take an index and check the key, refuse, misbehave hook, then drop or fail windows,
// streaming to a temporary file, and rename.
void handle_put(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    std::string id = req.matches[1];
    std::string kind = req.matches[2];
    int index;
    bool refused = false;
    uint64_t expected_size = 0;
    {
        std::lock_guard lock(g_state.mutex);
        // A 1-based order of all PUTs across clips and kinds, refused and hooked ones included;
        // the drop and fail windows are chosen by it.
        index = ++g_state.puts;
        auto it = g_state.clips.find(id);
        // An unknown clip and a wrong or missing key are both refused.
        refused = it == g_state.clips.end() || req.get_param_value("key") != it->second.key;
        if (!refused) {
            expected_size = it->second.size;
            std::map<std::string, std::string> headers;
            for (const auto& [k, v] : req.headers) {
                std::string lower = k;
                for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                headers[lower] = v;
            }
            // Headers are recorded before any fault, so /_state shows them even for dropped or
            // failing uploads.
            it->second.put_headers[kind] = headers;
        }
    }
    // Refused before the body is read, as storage checks its key first.
    if (refused) {
        res.status = 403;
        // Over plain HTTP the reply is written raw to the socket before the body is read. Under
        // TLS, raw bytes would bypass the encryption, so the library sends the reply instead.
        if (g_opt.tls_cert.empty()) {
            share_server::answer_before_body(
                req, "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
                     "Connection: close\r\n\r\nforbidden");
        } else {
            res.set_content("forbidden", "text/plain");
        }
        return;
    }
    switch (share_server::misbehave_put(kind, req, res, reader)) {
        case share_server::PutOutcome::answered: return;
        case share_server::PutOutcome::as_stored: {
            std::lock_guard lock(g_state.mutex);
            auto it = g_state.clips.find(id);
            if (it != g_state.clips.end())
                it->second.stored[kind] = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
            return;
        }
        case share_server::PutOutcome::normal: break;
    }
    // The windows are consecutive. With drop_puts=2 and fail_puts=3, PUTs 1–2 drop, 3–5 answer
    // 503, and 6 onward store normally.
    const bool drop = index <= g_opt.drop_puts;
    const bool failing = !drop && index <= g_opt.drop_puts + g_opt.fail_puts;
    // A missing or non-numeric Content-Length reads as 0.
    uint64_t declared = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);

    fs::path final_path = clip_dir(id) / file_name(kind);
    fs::path temp = final_path;
    // The temporary name carries the index, e.g. video.mp4.part7, so concurrent uploads of one
    // kind write separate files and the last rename wins.
    temp += ".part" + std::to_string(index);
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    uint64_t received = 0;
    bool dropped = false;
    bool ok = reader([&](const char* data, size_t len) {
        // The drop happens on the piece that would bring the count to half the declared size (at
        // least 1). With declared 1000, the piece reaching 500 or more is not written, and the
        // socket is shut.
        if (drop && received + len >= std::max<uint64_t>(declared / 2, 1)) {
            drop_connection(req.local_port, req.remote_port);
            dropped = true;
            return false;
        }
        out.write(data, static_cast<std::streamsize>(len));
        received += len;
        if (g_opt.slow_put_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_opt.slow_put_ms));
        // A failed disk write returns false and stops the reading, which makes ok false and leads
        // to 400.
        return static_cast<bool>(out);
    });
    out.close();
    std::error_code ec;
    // Testing drop as well covers a body that ends before the threshold, such as an empty one.
    // Every upload in the window is then counted dropped and answered 500, even though its socket
    // was never shut.
    if (dropped || drop) {
        fs::remove(temp, ec);
        std::lock_guard lock(g_state.mutex);
        ++g_state.puts_dropped;
        res.status = 500;
        return;
    }
    // A short body, a closed client or a write error gives 400, and the temporary file is removed
    // so nothing partial remains.
    if (!ok || received != declared) {
        fs::remove(temp, ec);
        res.status = 400;
        res.set_content("incomplete body", "text/plain");
        return;
    }
    // Failing uploads read their whole body first and only then answer 503, as usage() says.
    if (failing) {
        fs::remove(temp, ec);
        std::lock_guard lock(g_state.mutex);
        ++g_state.puts_failed;
        res.status = 503;
        res.set_content("storage is failing on purpose", "text/plain");
        return;
    }
    // Replaces any earlier file of the same kind for this clip.
    fs::rename(temp, final_path, ec);
    if (ec) {
        res.status = 500;
        return;
    }
    {
        std::lock_guard lock(g_state.mutex);
        auto it = g_state.clips.find(id);
        // Stores the received count, which the check above made equal to Content-Length.
        if (it != g_state.clips.end()) it->second.stored[kind] = received;
    }
    (void)expected_size;
    res.status = 200;
}

// Values go into double-quoted attributes, so quotes are escaped along with the markup characters.
std::string html_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Answers 404 unless the clip was completed. The poster is the card if a card was stored, and
// otherwise the thumb URL, even if no thumb was ever uploaded.
void handle_page(const httplib::Request& req, httplib::Response& res) {
    std::string id = req.matches[1];
    bool has_card = false;
    {
        std::lock_guard lock(g_state.mutex);
        auto it = g_state.clips.find(id);
        if (it == g_state.clips.end() || !it->second.completed) {
            res.status = 404;
            res.set_content("<!doctype html><title>Not found</title><p>No such clip.</p>", "text/html");
            return;
        }
        has_card = it->second.stored.count("card") > 0;
    }
    // The id already matches [0-9a-f]+, so escaping leaves it unchanged; the origin comes from the
    // Host header and may hold any characters.
    std::string e = html_escape(id);
    std::string files = html_escape(origin(req)) + "/files/" + e;
    std::string poster = has_card ? files + "/card.jpg" : files + "/thumb.jpg";
    std::string page =
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<title>Vantrel clip</title>\n"
        "<meta property=\"og:type\" content=\"video.other\">\n"
        "<meta property=\"og:image\" content=\"" + poster + "\">\n"
        "<meta property=\"og:video\" content=\"" + files + "/video.mp4\">\n"
        "<style>body{margin:0;background:#111;display:flex;justify-content:center;align-items:center;"
        "min-height:100vh}video{max-width:100%;max-height:100vh}</style>\n"
        "</head><body>\n"
        "<video controls preload=\"metadata\" poster=\"" + poster + "\" src=\"" + files +
        "/video.mp4\"></video>\n</body></html>\n";
    res.set_content(page, "text/html");
}

// Does not check completion: any stored file of a known name is served. The size is fixed when the
// request arrives, and the provider reads the file in pieces at the offsets the library asks for.
void handle_file(const httplib::Request& req, httplib::Response& res) {
    std::string id = req.matches[1];
    std::string name = req.matches[2];
    fs::path path = clip_dir(id) / name;
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    if (ec) {
        res.status = 404;
        return;
    }
    std::string type = name.ends_with(".mp4") ? "video/mp4" : "image/jpeg";
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    res.set_content_provider(size, type, [file](size_t offset, size_t length, httplib::DataSink& sink) {
        // Each call reads at most 1 MiB, and the library calls again for the rest, so a 3 MiB file
        // takes at least three calls. clear() resets end-of-file from an earlier read so seekg
        // works; reading nothing returns false and ends the response.
        std::vector<char> buf(std::min<size_t>(length, 1 << 20));
        file->clear();
        file->seekg(static_cast<std::streamoff>(offset));
        file->read(buf.data(), static_cast<std::streamsize>(buf.size()));
        std::streamsize got = file->gcount();
        if (got <= 0) return false;
        return sink.write(buf.data(), static_cast<size_t>(got));
    });
}

// Builds the snapshot entirely under the lock, so the counters and clips agree with each other.
// put_headers converts directly as nested JSON objects.
void handle_state(const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(g_state.mutex);
    json clips = json::object();
    for (const auto& [id, c] : g_state.clips) {
        json stored = json::object();
        for (const auto& [k, v] : c.stored) stored[k] = v;
        clips[id] = json{{"creation_body", c.creation_body},
                         {"size", c.size},
                         {"stored", stored},
                         {"put_headers", c.put_headers},
                         {"completed", c.completed}};
    }
    send_json(res, 200,
              json{{"devices", g_state.devices},
                   {"creations", g_state.creations},
                   {"completions", g_state.completions},
                   {"puts", g_state.puts},
                   {"puts_failed", g_state.puts_failed},
                   {"puts_dropped", g_state.puts_dropped},
                   {"misbehaviour_bytes", share_server::misbehaviour_bytes_sent()},
                   {"clips", clips}});
}

// Prints to stderr, and the mode table comes from misbehaviour_help.
void usage() {
    std::fprintf(stderr,
                 "usage: share_server [options]\n"
                 "  --host H                   address to listen on (127.0.0.1)\n"
                 "  --port N                   port; 0 picks a free one (0)\n"
                 "  --data DIR                 where clips are stored (share-data)\n"
                 "  --fail-puts N              answer 503 to the first N uploads (after their bodies)\n"
                 "  --drop-puts N              drop the connection halfway through the first N uploads\n"
                 "  --unauthorized-create N    answer 401 to the first N clip creations\n"
                 "  --unauthorized-complete N  answer 401 to the first N completions\n"
                 "  --fail-api ROUTE:STATUS:json:TEXT | ROUTE:STATUS:html\n"
                 "                             ROUTE is devices, create or complete\n"
                 "  --created-shape S          full, no-card, null-card, no-thumb, array, number-id\n"
                 "  --slow-ms N                wait N ms before answering each API call\n"
                 "  --slow-put-ms N            wait N ms after each piece of an upload body\n"
                 "  --link-base URL            origin of the returned links (default: the request's)\n"
                 "  --tls CERT KEY             speak HTTPS with this PEM certificate and key\n"
                 "  --misbehave MODE           misbehave on purpose in one of these ways:\n%s",
                 share_server::misbehaviour_help().c_str());
}

// value() advances i, so each option consumes its own arguments. A missing or invalid value prints
// the option and usage and returns false, and main then exits with 2. A repeated option overwrites
// the earlier one.
bool parse_args(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        auto number = [&](int& out) {
            auto v = value();
            if (!v) return false;
            char* end = nullptr;
            // Only decimal text that ends cleanly and is not negative is accepted; "12x" and "-1"
            // are rejected.
            long n = std::strtol(v->c_str(), &end, 10);
            if (*end || n < 0) return false;
            out = static_cast<int>(n);
            return true;
        };
        bool ok = true;
        if (a == "--host") {
            auto v = value();
            ok = v.has_value();
            if (ok) g_opt.host = *v;
        } else if (a == "--port") ok = number(g_opt.port);
        else if (a == "--data") {
            auto v = value();
            ok = v.has_value();
            if (ok) g_opt.data = *v;
        } else if (a == "--tls") {
            // Both arguments are consumed; if only one remains, the option fails.
            auto cert = value();
            auto key = value();
            ok = cert && key;
            if (ok) {
                g_opt.tls_cert = *cert;
                g_opt.tls_key = *key;
            }
        } else if (a == "--misbehave") {
            auto v = value();
            ok = v && share_server::set_misbehaviour(*v);
        } else if (a == "--link-base") {
            auto v = value();
            ok = v.has_value();
            if (ok) g_opt.link_base = *v;
        } else if (a == "--fail-puts") ok = number(g_opt.fail_puts);
        else if (a == "--drop-puts") ok = number(g_opt.drop_puts);
        else if (a == "--unauthorized-create") ok = number(g_opt.unauthorized_create);
        else if (a == "--unauthorized-complete") ok = number(g_opt.unauthorized_complete);
        else if (a == "--slow-ms") ok = number(g_opt.slow_ms);
        else if (a == "--slow-put-ms") ok = number(g_opt.slow_put_ms);
        else if (a == "--created-shape") {
            auto v = value();
            ok = v && (*v == "full" || *v == "no-card" || *v == "null-card" || *v == "no-thumb" ||
                       *v == "array" || *v == "number-id");
            if (ok) g_opt.created_shape = *v;
        } else if (a == "--fail-api") {
            auto v = value();
            ok = false;
            if (v) {
                // Splits on the first two colons only, so the text after json: may contain more.
                // "create:502:json:down" gives route create, status 502, text "down";
                // "complete:500:html" gives the HTML page.
                size_t c1 = v->find(':'), c2 = c1 == std::string::npos ? c1 : v->find(':', c1 + 1);
                if (c2 != std::string::npos) {
                    std::string route = v->substr(0, c1);
                    int status = std::atoi(v->substr(c1 + 1, c2 - c1 - 1).c_str());
                    std::string rest = v->substr(c2 + 1);
                    ApiFault f;
                    f.status = status;
                    if (rest == "html") f.html = true;
                    else if (rest.starts_with("json:")) f.text = rest.substr(5);
                    else status = 0;
                    if ((route == "devices" || route == "create" || route == "complete") && status >= 100 &&
                        status <= 599) {
                        g_opt.api_faults[route] = f;
                        ok = true;
                    }
                }
            }
        } else if (a == "--help" || a == "-h") {
            // Prints usage and exits 0 straight away, ignoring the options that follow.
            usage();
            std::exit(0);
        } else ok = false;
        if (!ok) {
            std::fprintf(stderr, "share_server: bad argument near \"%s\"\n", a.c_str());
            usage();
            return false;
        }
    }
    return true;
}

// Ends at once: a stop request could come before the server loop has
// started, when Server::stop would not yet reach it.
void on_signal(int) { ::_exit(0); }

}  // namespace

// Exit codes are 2 for bad arguments and 1 for setup failures (data directory, certificate, port).
int main(int argc, char** argv) {
    if (!parse_args(argc, argv)) return 2;
    // The countdowns are copied into State so handlers decrement them under its mutex.
    g_state.unauthorized_create_left = g_opt.unauthorized_create;
    g_state.unauthorized_complete_left = g_opt.unauthorized_complete;
    std::error_code ec;
    fs::create_directories(g_opt.data / "clips", ec);
    if (ec) {
        std::fprintf(stderr, "share_server: cannot create %s: %s\n", g_opt.data.c_str(), ec.message().c_str());
        return 1;
    }

    std::unique_ptr<httplib::Server> owned;
    if (!g_opt.tls_cert.empty()) {
        // SSLServer derives from Server, so one pointer holds either kind, and the routes and
        // options below apply to both.
        owned = std::make_unique<httplib::SSLServer>(g_opt.tls_cert.c_str(), g_opt.tls_key.c_str());
        if (!owned->is_valid()) {
            std::fprintf(stderr, "share_server: cannot use the certificate or key\n");
            return 1;
        }
    } else {
        owned = std::make_unique<httplib::Server>();
    }
    httplib::Server& server = *owned;
    server.set_read_timeout(30);
    server.set_write_timeout(30);
    // No body size limit, so large uploads are not refused before handle_put sees them.
    server.set_payload_max_length(std::numeric_limits<size_t>::max());
    // The library's default, SO_REUSEPORT, lets a second server listen on a
    // port another one holds, and each would get some of the connections:
    // a taken port must fail the start. SO_REUSEADDR alone still lets a
    // server start again at once on the port its predecessor used.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Uploads, pages and files accept only hex ids; completion accepts any id without a slash and
    // answers 404 for unknown ones.
    server.Post("/api/devices", handle_devices);
    server.Post("/api/clips", handle_create);
    server.Post(R"(/api/clips/([^/]+)/complete)", handle_complete);
    server.Put(R"(/upload/([0-9a-f]+)/(video|thumb|card))", handle_put);
    server.Get(R"(/c/([0-9a-f]+))", handle_page);
    server.Get(R"(/files/([0-9a-f]+)/(video\.mp4|thumb\.jpg|card\.jpg))", handle_file);
    server.Get("/_state", handle_state);
    // Redirects, for the client's redirect rules: /r/{path} answers 307 to
    // /{path}; /loop/... answers 307 to itself.
    server.Post(R"(/r/(.*))", [](const httplib::Request& req, httplib::Response& res) {
        // 307 keeps the method and body, e.g. POST /r/api/clips gives Location /api/clips.
        res.status = 307;
        res.set_header("Location", "/" + std::string(req.matches[1]));
    });
    server.Post(R"(/loop/.*)", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 307;
        // Location equals the request path, so a client that follows it never gets out.
        res.set_header("Location", req.path);
    });

    int port = g_opt.port;
    if (port == 0) {
        // With port 0 the system picks a free port, and the line printed below carries the real
        // one, so a reader learns it there.
        port = server.bind_to_any_port(g_opt.host);
        if (port <= 0) {
            std::fprintf(stderr, "share_server: cannot listen on %s\n", g_opt.host.c_str());
            return 1;
        }
    } else if (!server.bind_to_port(g_opt.host, port)) {
        std::fprintf(stderr, "share_server: cannot listen on %s:%d\n", g_opt.host.c_str(), port);
        return 1;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // Writes to connections the peer has closed (dropped uploads, misbehave modes) then return
    // errors instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Printed only after the bind succeeded, so the port is held, and flushed so a process reading
    // the pipe sees the line at once.
    std::printf("listening on %s://%s:%d\n", g_opt.tls_cert.empty() ? "http" : "https", g_opt.host.c_str(), port);
    std::fflush(stdout);
    // Blocks in the accept loop; signals end the process from within it through on_signal.
    server.listen_after_bind();
    return 0;
}
