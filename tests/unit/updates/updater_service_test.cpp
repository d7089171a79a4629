// The Linux update service against a local update host on the loopback
// address, alone and under the update checks. A successful install ends the
// process, so it runs in a child process (updates_install_child).

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/updates.h"
#include "platform/linux/updater/updater_linux.h"
#include "unit/updates/test_app.h"
#include "unit/updates/test_signer.h"
#include "unit/updates/test_update_host.h"

// Passed to posix_spawn so the child gets this process's environment, including the TMPDIR that
// SetUp set.
extern char** environ;

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::HostAnswer;

constexpr const char* kFeed = "/download/latest.json";
constexpr const char* kDownload = "/download/vantrel-0.4.0";
// Used as an endpoint whose connection fails, both for moving on to the next endpoint and for the
// failure messages.
constexpr const char* kRefused = "http://127.0.0.1:1/download/latest.json";  // nothing listens there

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets a fresh folder named after the process id and the test name. SetUp makes it
// TMPDIR and TearDown restores the old value. installer_written and the installer script's marker
// both look in this folder. host_ and signer_ are made before SetUp and last for the whole test.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_ = fs::temp_directory_path() /
               ("vantrel-updater-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run with the same process id and test name.
        fs::remove_all(tmp_);
        fs::create_directories(tmp_);
        // An unset TMPDIR is saved as an empty string, so TearDown unsets it; an empty but set
        // TMPDIR also ends up unset.
        old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", tmp_.c_str(), 1);
        marker_ = tmp_ / "installer-ran";
        // The installer script served here writes one line per argument, then the octal modes of
        // its folder and of itself, then whether descriptor 42 is open in it. It writes to
        // marker.part first and renames that in the same folder, so wait_for_marker never reads
        // half a file.
        installer_ = "#!/bin/sh\n"
                     "d=$(dirname \"$0\")\n"
                     "{ printf '%s\\n' \"$@\"; stat -c %a \"$d\"; stat -c %a \"$0\"; "
                     "if [ -e /proc/$$/fd/42 ]; then echo leaked; else echo closed; fi; } > '" +
                     marker_.string() + ".part' && mv '" + marker_.string() + ".part' '" + marker_.string() + "'\n";
    }
    void TearDown() override {
        if (old_tmpdir_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        }
        fs::remove_all(tmp_);
    }

    // Builds a service that reports version 0.3.0, reads signer_'s public key and installs in
    // passive mode. With the default kind, {{bundle_type}} becomes unknown, as
    // FeedRequestCarriesThePlaceholdersAndAcceptHeader checks.
    std::unique_ptr<UpdateService> service(std::vector<std::string> endpoints,
                                           std::string kind = kPlainBuildInstallerKind) {
        return make_linux_update_service(UpdateSettings{std::move(endpoints), signer_.pubkey_setting(), "passive"},
                                         "0.3.0", std::move(kind));
    }

    // A feed naming version with the download under "linux-x86_64".
    std::string feed(const std::string& version, const std::string& signature) {
        // The download URL points at this test's host, so a checker that finds the release
        // downloads from the same host.
        nlohmann::json release = {
            {"version", version},
            {"notes", "fixes"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", host_.url(kDownload)}, {"signature", signature}}}}},
        };
        return release.dump();
    }
    // Serves both the feed and the installer bytes. The signature is a parameter so that tests can
    // sign other bytes.
    void serve(const std::string& version, const std::string& signature) {
        host_.answer(kFeed, HostAnswer{200, feed(version, signature)});
        host_.answer(kDownload, HostAnswer{200, installer_, "application/octet-stream"});
    }

    // Looks for any entry whose name starts with vantrel-update-; the marker, named installer-ran,
    // does not count.
    bool installer_written() const {
        for (const auto& entry : fs::directory_iterator(tmp_)) {
            if (entry.path().filename().string().starts_with("vantrel-update-")) {
                return true;
            }
        }
        return false;
    }

    // The installer runs detached from the ended child, so it may finish
    // a little later.
    std::optional<std::string> wait_for_marker() const {
        // 400 tries 25 ms apart give up to 10 seconds.
        for (int i = 0; i < 400; ++i) {
            if (fs::exists(marker_)) {
                return read_file(marker_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return std::nullopt;
    }

    testing::UpdateHost host_;
    testing::TestSigner signer_;
    fs::path tmp_;
    fs::path marker_;
    std::string installer_;
    std::string old_tmpdir_;
};

// The endpoint mixes an encoded placeholder, plain ones and one in the query. The host answers 204
// at the filled path, so the check ends with no update after exactly one request, and the feed
// served at kFeed is never asked for.
TEST_F(UpdaterTest, FeedRequestCarriesThePlaceholdersAndAcceptHeader) {
    serve("0.3.0", signer_.sign(installer_));
    host_.answer("/feed/linux/x86_64/0.3.0", HostAnswer{204, ""});
    auto checker = service({host_.url("/feed/%7B%7Btarget%7D%7D/{{arch}}/{{current_version}}?kind={{bundle_type}}")})
                       ->build_checker();
    ASSERT_TRUE(checker) << to_string(checker.error());
    auto found = (*checker)->check();
    ASSERT_TRUE(found) << to_string(found.error());
    EXPECT_FALSE(found->has_value());
    auto requests = host_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/feed/linux/x86_64/0.3.0");
    EXPECT_EQ(requests[0].params.find("kind")->second, "unknown");
    EXPECT_EQ(requests[0].accept, "application/json");
    EXPECT_EQ(requests[0].user_agent, "vantrel-updater/0.3.0");
}

// The same outcomes as ReadRelease, now over HTTP. A newer pre-release such as 0.4.0-beta.1 is an
// update, and 204 is no update. A bad status or a non-JSON answer comes back behind "no update
// endpoint gave a release:", matching the errors ReadRelease marks next_endpoint. A missing
// platform key or url comes back on its own.
TEST_F(UpdaterTest, CheckOutcomes) {
    struct Case {
        const char* name;
        HostAnswer answer;
        std::optional<std::string> update;  // the version found; nullopt: no update
        std::optional<std::string> error;
    };
    std::string sig = signer_.sign(installer_);
    const Case cases[] = {
        {"same version", {200, feed("0.3.0", sig)}, std::nullopt},
        {"same version with v", {200, feed("v0.3.0", sig)}, std::nullopt},
        {"older", {200, feed("0.2.0", sig)}, std::nullopt},
        {"newer", {200, feed("0.4.0", sig)}, "0.4.0"},
        {"newer with v", {200, feed("v0.4.0", sig)}, "0.4.0"},
        {"newer pre-release", {200, feed("0.4.0-beta.1", sig)}, "0.4.0-beta.1"},
        {"no content", {204, ""}, std::nullopt},
        {"no platform key", {200, R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"},
         std::nullopt,
         "the platforms `linux-x86_64-unknown` and `linux-x86_64` were not found on the updater response "
         "`platforms` object"},
        {"no url", {200, R"({"version":"0.4.0","signature":"s"})"}, std::nullopt,
         "the `url` field was not set on the updater response"},
        {"server error", {500, "oops"}, std::nullopt,
         "no update endpoint gave a release: the update feed answered with status 500 Internal Server Error"},
        {"not a release", {200, "<html></html>", "text/html"}, std::nullopt,
         "no update endpoint gave a release: the update feed's answer is not JSON"},
    };
    for (const Case& c : cases) {
        // answer replaces the previous case's answer at the same path, and each case builds its
        // own service and checker.
        host_.answer(kFeed, c.answer);
        auto checker = service({host_.url(kFeed)})->build_checker();
        ASSERT_TRUE(checker) << to_string(checker.error());
        auto found = (*checker)->check();
        if (c.error) {
            ASSERT_FALSE(found) << c.name;
            EXPECT_EQ(to_string(found.error()), *c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(found) << c.name << ": " << to_string(found.error());
        ASSERT_EQ(found->has_value(), c.update.has_value()) << c.name;
        if (c.update) {
            EXPECT_EQ((*found)->version, *c.update) << c.name;
            EXPECT_EQ((*found)->download_url, host_.url(kDownload)) << c.name;
            EXPECT_EQ((*found)->signature, sig) << c.name;
        }
    }
}

// The endpoints fail in turn: a refused connection, status 503, then status 404 (missing.json has
// no answer, so the host gives 404). kFeed then gives the release. Each failing endpoint is asked
// once and the fifth is never asked.
TEST_F(UpdaterTest, FailingEndpointsMoveOnToTheNext) {
    serve("0.4.0", signer_.sign(installer_));
    host_.answer("/broken.json", HostAnswer{503, ""});
    host_.answer("/nothing.json", HostAnswer{204, ""});
    auto checker = service({kRefused, host_.url("/broken.json"), host_.url("/missing.json"), host_.url(kFeed),
                            host_.url("/nothing.json")})
                       ->build_checker();
    ASSERT_TRUE(checker) << to_string(checker.error());
    auto found = (*checker)->check();
    ASSERT_TRUE(found) << to_string(found.error());
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.4.0");
    EXPECT_EQ(host_.hits("/broken.json"), 1);
    EXPECT_EQ(host_.hits("/missing.json"), 1);
    EXPECT_EQ(host_.hits("/nothing.json"), 0);  // the first release ends the search

    // No content ends the check at once too.
    auto second = service({host_.url("/nothing.json"), host_.url(kFeed)})->build_checker();
    ASSERT_TRUE(second);
    auto none = (*second)->check();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    // The first checker hit kFeed once. A count still at one shows that the 204 at the first
    // endpoint ended this check.
    EXPECT_EQ(host_.hits(kFeed), 1);

    auto all_failing = service({host_.url("/broken.json"), kRefused})->build_checker();
    ASSERT_TRUE(all_failing);
    auto failed = (*all_failing)->check();
    ASSERT_FALSE(failed);
    // Only the shared prefix of the combined failure is compared.
    EXPECT_TRUE(to_string(failed.error()).starts_with("no update endpoint gave a release: ")) << to_string(failed.error());
}

// build_checker finds each settings problem before any request. Plain http is refused for a host
// elsewhere, while the other tests use http on 127.0.0.1. The installer kind unknown is accepted
// here and rpm is refused.
TEST_F(UpdaterTest, CheckerRefusesUnusableSettings) {
    struct Case {
        const char* name;
        UpdateSettings settings;
        std::string kind;
        std::string error;
    };
    const std::string key = signer_.pubkey_setting();
    const Case cases[] = {
        {"no endpoint", {{}, key, "passive"}, "unknown", "no update endpoint is configured"},
        {"plain http elsewhere", {{"http://updates.example/latest.json"}, key, "passive"}, "unknown",
         "the update endpoint is not usable: \"http://updates.example/latest.json\" is not an https URL"},
        {"not a URL", {{"latest.json"}, key, "passive"}, "unknown",
         "the update endpoint is not usable: \"latest.json\" is not a URL"},
        {"bad key", {{"https://updates.example/latest.json"}, "AAAA", "passive"}, "unknown",
         "the update public key is not a minisign public key"},
        {"other install mode", {{"https://updates.example/latest.json"}, key, "quiet"}, "unknown",
         "the install mode \"quiet\" is not supported"},
        {"packaged as something else", {{"https://updates.example/latest.json"}, key, "passive"}, "rpm",
         "updates cannot be installed into a build packaged as \"rpm\""},
    };
    for (const Case& c : cases) {
        auto checker = make_linux_update_service(c.settings, "0.3.0", c.kind)->build_checker();
        ASSERT_FALSE(checker) << c.name;
        EXPECT_EQ(to_string(checker.error()), c.error) << c.name;
    }
    // With the default kind and an https endpoint, the same key gives a checker.
    EXPECT_TRUE(make_linux_update_service({{"https://updates.example/download/latest.json"}, key, "passive"}, "0.3.0")
                    ->build_checker());
}

// make_linux_update_service also accepts the context's own settings, which needs TestApp's context
// to have been built.
TEST_F(UpdaterTest, TheBuiltInSettingsMakeAChecker) {
    testing::TestApp t;
    ASSERT_NE(t.context, nullptr);
    EXPECT_TRUE(make_linux_update_service(*t.context)->build_checker());
}

// download takes an Update directly, without a check. A failing status, bytes other than the
// signed ones, a key with the same id, a changed trusted comment and an unreadable signature each
// give their own text, and none of them leaves a vantrel-update- file in TMPDIR.
TEST_F(UpdaterTest, DownloadFailuresInstallNothing) {
    std::string good = signer_.sign(installer_);
    testing::TestSigner stranger;
    testing::TestSigner same_id = signer_;
    same_id.replace_key_keeping_id();
    struct Case {
        const char* name;
        HostAnswer download;
        std::string signature;
        std::string error;
    };
    const Case cases[] = {
        {"not found", {404, "", "text/plain"}, good, "Download request failed with status: 404 Not Found"},
        {"server error", {500, "x", "text/plain"}, good,
         "Download request failed with status: 500 Internal Server Error"},
        {"other bytes", {200, installer_ + "rm -rf ~\n", "application/octet-stream"}, good,
         "the update's signature was refused: the update's signature does not match the download"},
        {"other key, same id", {200, installer_, "application/octet-stream"}, same_id.sign(installer_),
         "the update's signature was refused: the update's signature does not match the download"},
        {"changed trusted comment", {200, installer_, "application/octet-stream"},
         signer_.sign(installer_, {.tamper_trusted_comment = true}),
         "the update's signature was refused: the trusted comment of the update's signature does not verify"},
        {"garbage signature", {200, installer_, "application/octet-stream"}, "%%%",
         "the update's signature was refused: the update's signature is not base64 text"},
    };
    for (const Case& c : cases) {
        host_.answer(kDownload, c.download);
        auto checker = service({host_.url(kFeed)})->build_checker();
        ASSERT_TRUE(checker);
        auto ready = (*checker)->download(Update{"0.4.0", host_.url(kDownload), c.signature});
        ASSERT_FALSE(ready) << c.name;
        EXPECT_EQ(to_string(ready.error()), c.error) << c.name;
        EXPECT_FALSE(installer_written()) << c.name;
    }
    // A key of its own: refused by its key id.
    host_.answer(kDownload, HostAnswer{200, installer_, "application/octet-stream"});
    auto checker = service({host_.url(kFeed)})->build_checker();
    // stranger has its own random key id, so the id refuses it; only the start of the text is
    // compared.
    auto ready = (*checker)->download(Update{"0.4.0", host_.url(kDownload), stranger.sign(installer_)});
    ASSERT_FALSE(ready);
    EXPECT_TRUE(to_string(ready.error()).starts_with("the update's signature was refused: the update was signed "
                                                         "with another key"));
    auto requests = host_.requests();
    ASSERT_FALSE(requests.empty());
    // The last request was that download, which asks for application/octet-stream, unlike the
    // feed's application/json.
    EXPECT_EQ(requests.back().accept, "application/octet-stream");
    EXPECT_FALSE(installer_written());
    EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(UpdaterTest, AnOversizedDownloadFailsAtOnce) {
    // Declared 4 GiB: refused by its head, long before any of it would fit.
    host_.answer(kDownload, HostAnswer{200, std::string(65536, 'x'), "application/octet-stream", 4ull << 30});
    // 4ull << 30 is 4,294,967,296 bytes, eight times the 512 MiB limit; to fill it, the host would
    // repeat the 64 KiB block 65,536 times.
    auto checker = service({host_.url(kFeed)})->build_checker();
    ASSERT_TRUE(checker);
    auto ready = (*checker)->download(Update{"0.4.0", host_.url(kDownload), signer_.sign(installer_)});
    ASSERT_FALSE(ready);
    EXPECT_EQ(to_string(ready.error()), "could not download the update: the reply is larger than 512 MiB");
    EXPECT_FALSE(installer_written());
}

TEST_F(UpdaterTest, DownloadOnlyFromHttpsOrThisMachine) {
    // The feed endpoint is the local host, but the download URL is http to another host, so it is
    // refused before any request.
    auto checker = service({host_.url(kFeed)})->build_checker();
    ASSERT_TRUE(checker);
    auto ready = (*checker)->download(Update{"0.4.0", "http://updates.example/v", "sig"});
    ASSERT_FALSE(ready);
    EXPECT_EQ(to_string(ready.error()),
              "could not download the update: \"http://updates.example/v\" is not an https URL");
}

// The update checks over the real service: what the user is told.
TEST_F(UpdaterTest, UserAskedChecksReportEveryOutcome) {
    // busy holds a recording before the check, so a newer release is reported as ready without any
    // download request.
    struct Case {
        const char* name;
        std::string feed;
        bool busy;
        std::string message;
    };
    // An idle user-asked check that finds 0.4.0 downloads and verifies it, so a signature over
    // other bytes reaches the user behind "Couldn't check for updates:".
    std::string sig = signer_.sign(installer_);
    const Case cases[] = {
        {"latest", feed("0.3.0", sig), false, "You have the latest version (0.3.0)."},
        {"latest with v", feed("v0.3.0", sig), false, "You have the latest version (0.3.0)."},
        {"newer while recording", feed("0.4.0", sig), true,
         "Vantrel 0.4.0 is ready. It will install when you're not recording."},
        {"no platform key", R"({"version":"0.4.0","platforms":{}})", false,
         "Couldn't check for updates: the platforms `linux-x86_64-unknown` and `linux-x86_64` were not found on the "
         "updater response `platforms` object"},
        {"bad signature", feed("0.4.0", signer_.sign("other bytes")), false,
         "Couldn't check for updates: the update's signature was refused: the update's signature does not match the "
         "download"},
    };
    for (const Case& c : cases) {
        host_.answer(kFeed, HostAnswer{200, c.feed});
        host_.answer(kDownload, HostAnswer{200, installer_, "application/octet-stream"});
        // The host keeps its counts across cases, so the busy case compares against the count
        // taken before its own check.
        int downloads_before = host_.hits(kDownload);
        testing::TestApp t;
        auto svc = service({host_.url(kFeed)});
        t.app.updater = svc.get();
        if (c.busy) {
            t.hold_recording();
        }
        check_for_updates(t.app, true);
        EXPECT_EQ(t.dialogs.messages(), std::vector<std::string>{c.message}) << c.name;
        if (c.busy) {
            EXPECT_EQ(host_.hits(kDownload), downloads_before) << "downloaded while busy";
        }
        // No case leaves an installer file: the busy case downloads nothing and the bad signature
        // is refused.
        EXPECT_FALSE(installer_written()) << c.name;
    }
}

// The refused connection reaches the user as the check failure text, followed by the endpoint
// prefix.
TEST_F(UpdaterTest, UserAskedCheckWithoutNetworkNamesTheCause) {
    testing::TestApp t;
    auto svc = service({kRefused});
    t.app.updater = svc.get();
    check_for_updates(t.app, true);
    ASSERT_EQ(t.dialogs.messages().size(), 1u);
    EXPECT_TRUE(t.dialogs.messages()[0].starts_with("Couldn't check for updates: no update endpoint gave a release: "))
        << t.dialogs.messages()[0];
}

// A periodic check shows no message and requests no restart when the connection is refused, the
// status is 500, the platform is missing or the download gets 404. After that, a bad signature
// must neither write the installer nor run it.
TEST_F(UpdaterTest, PeriodicChecksAreSilentInEveryFailure) {
    host_.answer("/bad-status", HostAnswer{500, ""});
    host_.answer("/no-platform", HostAnswer{200, R"({"version":"0.4.0","platforms":{}})"});
    host_.answer("/bad-download", HostAnswer{200, feed("0.4.0", signer_.sign(installer_))});
    host_.answer(kDownload, HostAnswer{404, ""});
    const std::vector<std::string> feeds = {kRefused, host_.url("/bad-status"), host_.url("/no-platform"),
                                            host_.url("/bad-download")};
    for (const std::string& url : feeds) {
        testing::TestApp t;
        auto svc = service({url});
        t.app.updater = svc.get();
        check_for_updates(t.app, false);
        EXPECT_TRUE(t.dialogs.messages().empty()) << url;
        // Each endpoint gets a fresh TestApp, so the restart count starts at zero.
        EXPECT_EQ(t.shell.restarts.load(), 0);
    }
    host_.answer(kDownload, HostAnswer{200, installer_, "application/octet-stream"});
    host_.answer("/bad-signature", HostAnswer{200, feed("0.4.0", signer_.sign("x"))});
    testing::TestApp t;
    auto svc = service({host_.url("/bad-signature")});
    t.app.updater = svc.get();
    check_for_updates(t.app, false);
    EXPECT_TRUE(t.dialogs.messages().empty());
    EXPECT_FALSE(installer_written());
    EXPECT_FALSE(fs::exists(marker_));
}

// Runs the install child at UPDATES_INSTALL_CHILD with the endpoint, key setting, mode and, when
// given, the signals folder, then waits for it. Returns its exit code, or -1 when it cannot be
// spawned or ends without exiting, as when killed by a signal.
int run_install_child(const std::string& endpoint, const std::string& pubkey, const char* mode,
                      const std::string& signals = {}) {
    std::vector<std::string> args = {UPDATES_INSTALL_CHILD, endpoint, pubkey, mode};
    if (!signals.empty()) {
        args.push_back(signals);
    }
    // argv points into the strings of args, which stay alive until the child is spawned.
    // posix_spawn needs the list ended by a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // argv[0] is used as a path and not searched on PATH. With no file actions, the child keeps
    // this process's descriptors that are not close-on-exec.
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(UpdaterTest, IdlePeriodicCheckStartsThePassiveInstallAndEndsWithExitCodeZero) {
    serve("0.4.0", signer_.sign(installer_));
    // Exit code 0 comes only from a successful install ending the child; a check that returns
    // makes the child exit with 3.
    EXPECT_EQ(run_install_child(host_.url(kFeed), signer_.pubkey_setting(), "periodic"), 0);
    auto ran = wait_for_marker();
    ASSERT_TRUE(ran) << "the installer did not run";
    // Its arguments, its folder's mode, its own mode, the child's open
    // descriptor 42.
    EXPECT_EQ(*ran, "--passive\n700\n700\nclosed\n");
    // One download for one install.
    EXPECT_EQ(host_.hits(kDownload), 1);
}

// A recording that starts while the installer downloads is not ended by
// the installer: it starts once the recording is over, and a user-asked
// check says so meanwhile.
TEST_F(UpdaterTest, ARecordingStartedDuringTheDownloadHoldsTheInstallerBack) {
    serve("0.4.0", signer_.sign(installer_));
    const fs::path signals = tmp_ / "signals";
    fs::create_directories(signals);
    // The hook runs on the host's thread before the download is answered. It signals the child,
    // then holds the answer until the child has made the recording file, for up to 6000 tries of
    // 10 ms (60 s). This way the recording is held before the download ends.
    host_.before_answer(kDownload, [&] {
        std::ofstream(signals / "download-started") << "started\n";
        for (int i = 0; i < 6000 && !fs::exists(signals / "recording"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Exit code 0 here means the install went ahead after the child's idle wait ended the
    // recording.
    EXPECT_EQ(run_install_child(host_.url(kFeed), signer_.pubkey_setting(), "asked", signals.string()), 0);
    // The check waited while the recording ran (the child would have ended
    // at once had the installer started), and the user was told.
    ASSERT_TRUE(fs::exists(signals / "waited"));
    // The file holds only the messages shown by the time of the first idle wait: the one telling
    // the user the update waits for the recording.
    EXPECT_EQ(read_file(signals / "waited"), "Vantrel 0.4.0 is ready. It will install when you're not recording.\n");
    auto ran = wait_for_marker();
    ASSERT_TRUE(ran) << "the installer did not run once the recording was over";
    EXPECT_EQ(*ran, "--passive\n700\n700\nclosed\n");
    // The installer downloaded during the recording is the one that ran; it was not fetched again.
    EXPECT_EQ(host_.hits(kDownload), 1);
}

// A feed with only name and a top-level url, signed in the legacy Ed form, goes through the whole
// install in the child.
TEST_F(UpdaterTest, LegacySignatureAndTopLevelUrlInstallToo) {
    nlohmann::json release = {{"name", "v0.4.0"},
                              {"url", host_.url(kDownload)},
                              {"signature", signer_.sign(installer_, {.prehashed = false})}};
    host_.answer(kFeed, HostAnswer{200, release.dump()});
    host_.answer(kDownload, HostAnswer{200, installer_, "application/octet-stream"});
    EXPECT_EQ(run_install_child(host_.url(kFeed), signer_.pubkey_setting(), "asked"), 0);
    auto ran = wait_for_marker();
    ASSERT_TRUE(ran) << "the installer did not run";
    EXPECT_EQ(*ran, "--passive\n700\n700\nclosed\n");
}

TEST_F(UpdaterTest, ChildKeepsRunningWhenTheSignatureFails) {
    serve("0.4.0", signer_.sign("not the installer"));
    // The check returns after the refusal, so the child exits with 3, and neither the marker nor
    // an installer file exists.
    EXPECT_EQ(run_install_child(host_.url(kFeed), signer_.pubkey_setting(), "asked"), 3);
    EXPECT_FALSE(fs::exists(marker_));
    EXPECT_FALSE(installer_written());
}

}  // namespace
}  // namespace vantrel
