#pragma once
// Message boxes as GTK message dialogs, shown on the main thread.

#include "platform/dialogs.h"

namespace vantrel {

class Shell;

// shell carries the dialog to the main thread; it must outlive this object.
class GtkDialogs final : public Dialogs {
public:
    explicit GtkDialogs(Shell& shell) : shell_(shell) {}

    // From a worker thread the dialog is posted to the main loop and the
    // caller waits for OK; on the main thread it runs a nested main loop until
    // OK.
    void show_message(const std::string& text, MessageStyle style) override;

private:
    Shell& shell_;
};

}  // namespace vantrel
