/*
 * Flattens an error and its chain of causes into one line of text.
 */
#include "util/error.h"

namespace vantrel {

std::string to_string(const Error& err) {
    std::string out = err.message;
    // Stops at the first empty cause; an error without one gives just its message.
    for (const Error* c = err.cause.get(); c != nullptr; c = c->cause.get()) {
        out += ": ";
        out += c->message;
    }
    return out;
}

}  // namespace vantrel
