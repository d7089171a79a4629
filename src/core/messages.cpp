#include "core/messages.h"

#include "platform/dialogs.h"

namespace vantrel {

void show_message(App& app, const std::string& text) {
    if (app.dialogs != nullptr) app.dialogs->show_message(text, MessageStyle::Information);
}

void show_error(App& app, const std::string& text) {
    if (app.dialogs != nullptr) app.dialogs->show_message(text, MessageStyle::Error);
}

}  // namespace vantrel
