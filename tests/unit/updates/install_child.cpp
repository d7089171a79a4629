// Runs one update check over the Linux update service, idle, as the
// program would: argv = endpoint, public key setting, "asked" | "periodic",
// and optionally a folder for the test's signals. A successful install ends
// this process with exit code 0; when the check returns, its messages go to
// stderr and the exit code is 3. Descriptor 42 is left open without
// close-on-exec, as a socket of the program may be.
//
// With the folder, a recording starts while the installer downloads: the
// child waits for the file "download-started" there (the test's host makes
// it), holds a recording and makes "recording". When the check then waits
// for the program to be idle, the child writes the messages shown so far to
// "waited" and ends the recording; the check goes on from there.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/updates.h"
#include "platform/linux/updater/updater_linux.h"
#include "unit/updates/test_app.h"

namespace {

bool wait_for(const std::filesystem::path& file) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
        if (std::filesystem::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s ENDPOINT PUBKEY asked|periodic [SIGNALS]\n", argv[0]);
        return 2;
    }
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || ::dup2(fd, 42) < 0) {
        return 2;
    }
    vantrel::testing::TestApp t;
    auto service = vantrel::make_linux_update_service(vantrel::UpdateSettings{{argv[1]}, argv[2], "passive"}, "0.3.0");
    t.app.updater = service.get();
    const bool asked = std::string(argv[3]) == "asked";
    if (argc == 4) {
        vantrel::check_for_updates(t.app, asked);
    } else {
        const std::filesystem::path signals = argv[4];
        std::thread recorder([&] {
            if (!wait_for(signals / "download-started")) return;
            t.hold_recording();
            std::ofstream(signals / "recording") << "recording\n";
        });
        bool waited = false;
        vantrel::check_for_updates(t.app, asked, [&](std::chrono::seconds) {
            if (!waited) {
                waited = true;
                std::ofstream out(signals / "waited");
                for (const std::string& message : t.dialogs.messages()) out << message << "\n";
                out.close();
                std::lock_guard lock(t.app.state->current_recording.mutex);
                t.app.state->current_recording.value.reset();
            }
            return true;
        });
        recorder.join();
    }
    for (const std::string& message : t.dialogs.messages()) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    return 3;
}
