/*
 * FakeUpdateService hands out Checker objects that point back to it, and a successful
 * Checker::download yields a Ready that also points back. Every check, download and install goes
 * to do_check, do_download or do_install, which count or record the call under one mutex and
 * return the result configured at that moment. Results are read at call time, so setters affect
 * only later calls. Hooks are copied under the lock and run with it released, so a hook may call
 * the setters and inspectors. By default nothing fails and a check finds no update.
 */
#pragma once
// An UpdateService for unit tests: scripted results for building a checker,
// the check, the download and the install, with counts of every call.
// Thread-safe. on_check runs inside every check (before its result), e.g. to
// move a test clock on or to change the program's state while the check is
// under way; on_download likewise inside every download.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/updater.h"

namespace vantrel::fakes {

class FakeUpdateService : public UpdateService {
public:
    // Counted even when the build then fails.
    Result<std::unique_ptr<UpdateChecker>> build_checker() override {
        std::lock_guard lock(mutex_);
        ++builds_;
        if (build_error_) {
            return std::unexpected(*build_error_);
        }
        // The checker holds a raw pointer, so it must not outlive this service.
        return std::make_unique<Checker>(this);
    }

    // Configuration.
    void set_build_error(Error err) {
        std::lock_guard lock(mutex_);
        build_error_ = std::move(err);
    }
    void set_check_result(Result<std::optional<Update>> result) {
        std::lock_guard lock(mutex_);
        check_result_ = std::move(result);
    }
    void set_install_result(Status result) {
        std::lock_guard lock(mutex_);
        install_result_ = std::move(result);
    }
    void set_on_check(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        on_check_ = std::move(fn);
    }
    void set_download_result(Status result) {
        std::lock_guard lock(mutex_);
        download_result_ = std::move(result);
    }
    void set_on_download(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        on_download_ = std::move(fn);
    }

    // Inspection.
    int builds() const {
        std::lock_guard lock(mutex_);
        return builds_;
    }
    int checks() const {
        std::lock_guard lock(mutex_);
        return checks_;
    }
    std::vector<Update> downloads() const {
        std::lock_guard lock(mutex_);
        return downloads_;
    }
    std::vector<Update> installs() const {
        std::lock_guard lock(mutex_);
        return installs_;
    }

private:
    class Ready : public ReadyUpdate {
    public:
        Ready(FakeUpdateService* owner, Update update) : owner_(owner), update_(std::move(update)) {}
        // Goes through the service, so installs() and the configured install result apply.
        Status install() override { return owner_->do_install(update_); }

    private:
        FakeUpdateService* owner_;
        Update update_;
    };

    class Checker : public UpdateChecker {
    public:
        explicit Checker(FakeUpdateService* owner) : owner_(owner) {}
        Result<std::optional<Update>> check() override { return owner_->do_check(); }
        Result<std::unique_ptr<ReadyUpdate>> download(const Update& update) override {
            // do_download records the update even when it fails. On failure no Ready is made and
            // the error is passed on.
            if (auto got = owner_->do_download(update); !got) return std::unexpected(got.error());
            return std::make_unique<Ready>(owner_, update);
        }

    private:
        FakeUpdateService* owner_;
    };

    Result<std::optional<Update>> do_check() {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            ++checks_;
            // The hook is copied under the lock but runs outside it, so a hook that calls
            // set_check_result does not deadlock.
            hook = on_check_;
        }
        if (hook) {
            hook();
        }
        std::lock_guard lock(mutex_);
        // Read after the hook, so a hook that calls set_check_result decides this same check's
        // result.
        return check_result_;
    }

    Status do_download(const Update& update) {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the hook and the result, so downloads() includes failed downloads.
            downloads_.push_back(update);
            hook = on_download_;
        }
        if (hook) {
            hook();
        }
        std::lock_guard lock(mutex_);
        return download_result_;
    }

    Status do_install(const Update& update) {
        std::lock_guard lock(mutex_);
        // Recorded even when install_result_ is an error.
        installs_.push_back(update);
        return install_result_;
    }

    mutable std::mutex mutex_;
    std::optional<Error> build_error_;
    // A success holding an empty optional, meaning no update was found.
    Result<std::optional<Update>> check_result_ = std::optional<Update>();
    Status download_result_ = {};
    Status install_result_ = {};
    std::function<void()> on_check_;
    std::function<void()> on_download_;
    int builds_ = 0;
    int checks_ = 0;
    std::vector<Update> downloads_;
    std::vector<Update> installs_;
};

}  // namespace vantrel::fakes
