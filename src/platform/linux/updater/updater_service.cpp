/*
 * Implements the Linux update service. The service checks its settings once and builds a checker
 * that holds the filled endpoint URLs, the parsed key and version, the install mode and a shared
 * HTTP client. The checker's check asks each endpoint in turn for a release newer than the running
 * version. Its download fetches the installer, verifies the minisign signature, writes the
 * installer out and prepares its install command. The resulting ready update owns the written
 * installer and removes it when destroyed; its install starts the installer and ends this process.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "config/context.h"
#include "platform/http.h"
#include "platform/linux/curl/http_curl.h"
#include "platform/linux/updater/updater_feed.h"
#include "platform/linux/updater/updater_install.h"
#include "platform/linux/updater/updater_linux.h"
#include "platform/linux/updater/updater_minisign.h"
#include "util/http_status.h"

namespace vantrel {

namespace {

using updater::fill_endpoint;
using updater::MinisignPublicKey;
using updater::passive_install_command;
using updater::read_minisign_public_key;
using updater::read_release;
using updater::remove_installer;
using updater::start_installer;
using updater::verify_minisign;
using updater::write_installer;
using updater::FeedTarget;

constexpr const char* kOs = "linux";

#if defined(__x86_64__)
// The feed target names the processor by these strings; a build for any other processor fails to
// compile.
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
constexpr const char* kArch = "i686";
#elif defined(__arm__)
constexpr const char* kArch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr const char* kArch = "riscv64";
#else
#error "unknown processor architecture"
#endif

// The feed is a small answer (capped like every reply, kMaxReplyBytes); a
// download may take long, but not stall (kStallLimitMs).
constexpr uint64_t kFeedTimeoutMs = 30'000;
// Connection timeout for both feed and download requests, passed to the HTTP client when it is
// built.
constexpr uint64_t kConnectTimeoutMs = 30'000;
// The largest installer downloaded: many times what a build of the program
// weighs, and still a size the download may hold in memory for its
// signature check. A larger or endless download fails at once.
constexpr uint64_t kMaxInstallerBytes = 512ull << 20;

// Everything build_checker has validated, handed to the checker so that check and download need no
// further parsing.
struct CheckerSetup {
    std::vector<std::string> endpoints;  // placeholders filled in
    MinisignPublicKey key;
    SemVer current;
    FeedTarget target;
    std::string install_mode;
    std::shared_ptr<HttpClient> http;
};

// GET with https only; a body that broke off counts as a failed request.
Result<HttpResponse> fetch(HttpClient& http, const std::string& url, const char* accept, uint64_t timeout_ms,
                           uint64_t max_bytes) {
    HttpGet request;
    request.url = url;
    request.headers = {{"Accept", accept}};
    request.timeout_ms = timeout_ms;
    request.max_reply_bytes = max_bytes;
    request.https_only = true;
    auto answer = http.get(request);
    // A transfer that ended with a body error is an error even when a status arrived, so a
    // truncated body is never parsed or verified.
    if (answer && answer->body_error) return std::unexpected(*answer->body_error);
    return answer;
}

class LinuxReadyUpdate final : public ReadyUpdate {
public:
    LinuxReadyUpdate(std::string path, std::vector<std::string> command)
        : path_(std::move(path)), command_(std::move(command)) {}
    // Removes the written installer whenever this object is destroyed without install having ended
    // the process, including after a failed start.
    ~LinuxReadyUpdate() override { remove_installer(path_); }

    Status install() override {
        if (auto started = start_installer(command_); !started) {
            return started;
        }
        // The installer replaces this program; nothing of it may run on.
        std::fflush(nullptr);
        // _Exit runs no destructors or atexit handlers, so the installer file stays in place for
        // the running installer; the fflush above writes out the stdio buffers that _Exit would
        // drop.
        std::_Exit(0);
    }

private:
    std::string path_;
    std::vector<std::string> command_;
};

class LinuxUpdateChecker final : public UpdateChecker {
public:
    explicit LinuxUpdateChecker(CheckerSetup setup) : setup_(std::move(setup)) {}

    // Endpoints are tried in order. A failed request, a non-2xx status or a release error flagged
    // next_endpoint moves on to the next endpoint, and the latest failure is kept for the final
    // error.
    Result<std::optional<Update>> check() override {
        std::optional<Error> last_failure;
        for (const std::string& url : setup_.endpoints) {
            auto answer = fetch(*setup_.http, url, "application/json", kFeedTimeoutMs, kMaxReplyBytes);
            if (!answer) {
                last_failure = answer.error();
                continue;
            }
            // 204 means this endpoint has no update, and it ends the search without asking the
            // remaining endpoints.
            if (answer->status == 204) {
                return std::optional<Update>();
            }
            if (answer->status < 200 || answer->status > 299) {
                last_failure = Error("the update feed answered with status " + http_status_text(answer->status));
                continue;
            }
            auto release = read_release(answer->body, setup_.current, setup_.target);
            if (release) {
                return *release;
            }
            // A release error not flagged next_endpoint (a download entry that could not be
            // chosen) stops the search at once.
            if (!release.error().next_endpoint) {
                return std::unexpected(release.error().error);
            }
            last_failure = release.error().error;
        }
        if (last_failure) {
            return fail("no update endpoint gave a release", *last_failure);
        }
        return fail("no update endpoint gave a release");
    }

    Result<std::unique_ptr<ReadyUpdate>> download(const Update& update) override {
        // The body is held in memory up to kMaxInstallerBytes (512 MiB), so it can be verified
        // before anything reaches the disk.
        auto answer = fetch(*setup_.http, update.download_url, "application/octet-stream", 0, kMaxInstallerBytes);
        if (!answer) {
            return fail("could not download the update", answer.error());
        }
        if (answer->status < 200 || answer->status > 299) {
            return fail("Download request failed with status: " + http_status_text(answer->status));
        }
        std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(answer->body.data()),
                                       answer->body.size());
        // Nothing downloaded is written out, let alone run, before its
        // signature has verified.
        if (auto verified = verify_minisign(setup_.key, update.signature, bytes); !verified) {
            return fail("the update's signature was refused", verified.error());
        }
        auto path = write_installer(bytes);
        if (!path) {
            return std::unexpected(path.error());
        }
        // When no command can be built, no ready update will own the written file, so it is
        // removed here.
        auto command = passive_install_command(setup_.target.installer_kind, setup_.install_mode, *path);
        if (!command) {
            remove_installer(*path);
            return std::unexpected(command.error());
        }
        return std::make_unique<LinuxReadyUpdate>(*path, std::move(*command));
    }

private:
    CheckerSetup setup_;
};

class LinuxUpdateService final : public UpdateService {
public:
    LinuxUpdateService(UpdateSettings settings, std::string current_version, std::string installer_kind)
        : settings_(std::move(settings)),
          current_version_(std::move(current_version)),
          installer_kind_(std::move(installer_kind)) {}

    Result<std::unique_ptr<UpdateChecker>> build_checker() override {
        CheckerSetup setup;
        // Checks run in order: version, endpoints, key, install mode, then the HTTP client; the
        // first failure is returned and no checker is made.
        auto current = parse_semver(current_version_);
        if (!current) {
            return fail("the program's version is unreadable", current.error());
        }
        setup.current = *current;
        setup.target = FeedTarget{current_version_, kOs, kArch, installer_kind_};
        if (settings_.endpoints.empty()) {
            return fail("no update endpoint is configured");
        }
        for (const std::string& endpoint : settings_.endpoints) {
            // Placeholders are filled before the https check, so the check sees the final URL;
            // e.g. "/{{target}}/{{arch}}" becomes "/linux/x86_64" on x86_64.
            std::string url = fill_endpoint(endpoint, setup.target);
            if (auto usable = check_https_only(url); !usable) {
                return fail("the update endpoint is not usable", usable.error());
            }
            setup.endpoints.push_back(std::move(url));
        }
        auto key = read_minisign_public_key(settings_.pubkey);
        if (!key) {
            return std::unexpected(key.error());
        }
        setup.key = *key;
        // Refuse early what could not be installed, before anything is downloaded.
        if (auto command = passive_install_command(installer_kind_, settings_.install_mode, "installer");
            !command) {
            return std::unexpected(command.error());
        }
        setup.install_mode = settings_.install_mode;
        CurlHttpSettings http;
        // The user agent carries the running version, e.g. "vantrel-updater/0.3.0".
        http.user_agent = "vantrel-updater/" + current_version_;
        http.connect_timeout_ms = kConnectTimeoutMs;
        auto client = make_curl_http_client(http);
        if (!client) {
            return std::unexpected(client.error());
        }
        setup.http = std::move(*client);
        return std::make_unique<LinuxUpdateChecker>(std::move(setup));
    }

private:
    UpdateSettings settings_;
    std::string current_version_;
    std::string installer_kind_;
};

}  // namespace

std::unique_ptr<UpdateService> make_linux_update_service(UpdateSettings settings, std::string current_version,
                                                         std::string installer_kind) {
    return std::make_unique<LinuxUpdateService>(std::move(settings), std::move(current_version),
                                                std::move(installer_kind));
}

// Passes no installer kind, so the plain-build kind is used.
std::unique_ptr<UpdateService> make_linux_update_service(const AppContext& context) {
    const UpdaterSettings& updater = context.config.updater;
    return make_linux_update_service(UpdateSettings{updater.endpoints, updater.pubkey, updater.install_mode},
                                     context.config.version);
}

}  // namespace vantrel
