#pragma once
// The update service as the core sees it: ask the update feed whether a
// newer version exists, then download, verify and install it.
//
// The service is built once at start-up from the update settings of the
// application context and lives as long as the process. Every method may be
// called from any thread and blocks the caller on the network; checks do not
// exclude each other. Implementation: src/platform/linux/updater/;
// fakes in tests/fakes/.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace vantrel {

// The service's settings, as the application context carries them.
struct UpdateSettings {
    std::vector<std::string> endpoints;  // feed URLs, asked in order
    std::string pubkey;                  // base64 of a minisign public key file
    std::string install_mode = "passive";
};

// A newer version named by the feed.
struct Update {
    std::string version;       // the feed's version with its leading "v"s dropped
    std::string download_url;  // the installer for this platform
    std::string signature;     // base64 of the installer's minisign signature
};

// A downloaded installer whose signature has verified, kept until it is
// started or dropped (dropping it removes what the download left behind).
class ReadyUpdate {
public:
    virtual ~ReadyUpdate() = default;

    // Starts the installer in the configured install mode. On success the
    // process ends with exit code 0 before this returns; a service that
    // installs without ending the process returns success, and the caller
    // then asks the shell to restart the program.
    virtual Status install() = 0;
};

class UpdateChecker {
public:
    virtual ~UpdateChecker() = default;

    // Asks the endpoints in order until one gives a release. Empty when
    // there is no newer version (or the feed answered 204).
    virtual Result<std::optional<Update>> check() = 0;

    // Downloads the installer and checks its signature against the
    // configured key; nothing is started.
    virtual Result<std::unique_ptr<ReadyUpdate>> download(const Update& update) = 0;
};

class UpdateService {
public:
    virtual ~UpdateService() = default;

    // A checker from the service's settings; fails when they are unusable
    // (no endpoint, a bad URL, an unreadable public key).
    virtual Result<std::unique_ptr<UpdateChecker>> build_checker() = 0;
};

}  // namespace vantrel
