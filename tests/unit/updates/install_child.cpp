// Runs one update check over the Linux update service, idle, as the
// program would: argv = endpoint, public key setting, "asked" | "periodic".
// A successful install ends this process with exit code 0; when the check
// returns, its messages go to stderr and the exit code is 3. Descriptor 42
// is left open without close-on-exec, as a socket of the program may be.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/updates.h"
#include "platform/linux/updater/updater_linux.h"
#include "unit/updates/test_app.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ENDPOINT PUBKEY asked|periodic\n", argv[0]);
        return 2;
    }
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || ::dup2(fd, 42) < 0) {
        return 2;
    }
    vantrel::testing::TestApp t;
    auto service = vantrel::make_linux_update_service(vantrel::UpdateSettings{{argv[1]}, argv[2], "passive"}, "0.3.0");
    t.app.updater = service.get();
    vantrel::check_for_updates(t.app, std::string(argv[3]) == "asked");
    for (const std::string& message : t.dialogs.messages()) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    return 3;
}
