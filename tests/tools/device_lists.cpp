// device_lists: prints what the popup menus would list, one device a line:
//   mic<TAB>id<TAB>friendly name
//   cam<TAB>friendly name

#include <cstdio>

#include "platform/linux/pulse/devices_linux.h"

int main() {
    auto lists = vantrel::linux_shell::make_device_lists();
    for (const auto& m : lists->microphones()) {
        std::printf("mic\t%s\t%s\n", m.id.c_str(), m.friendly_name.c_str());
    }
    for (const auto& c : lists->cameras()) std::printf("cam\t%s\n", c.c_str());
    return 0;
}
