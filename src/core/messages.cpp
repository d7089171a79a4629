#include "core/messages.h"

#include "platform/dialogs.h"
#include "util/shown_text.h"

namespace vantrel {

// The texts name files and quote what servers said; a box shows only UTF-8.
void show_message(App& app, const std::string& text) {
    if (app.dialogs != nullptr) app.dialogs->show_message(shown_text(text), MessageStyle::Information);
}

void show_error(App& app, const std::string& text) {
    if (app.dialogs != nullptr) app.dialogs->show_message(shown_text(text), MessageStyle::Error);
}

}  // namespace vantrel
