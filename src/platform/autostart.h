#pragma once
// Starting the program when the user logs in. The entry starts the program
// with the arguments given when the service was made ("--autostart").
// Any thread; plain file operations.

#include "util/error.h"

namespace vantrel {

class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Status enable() = 0;
    virtual Status disable() = 0;
};

}  // namespace vantrel
