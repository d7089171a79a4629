#pragma once
// Message boxes. Implementation: src/platform/linux/gtk/dialogs_gtk.cpp; fakes
// in tests/fakes/.

#include <string>

namespace vantrel {

// What a box tells: news (the update checks) or that something failed.
enum class MessageStyle { Information, Error };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Shows text in a message box captioned "Vantrel" with the icon of its
    // style and one OK button, kept above other windows and without an
    // owner window. Any thread: the box itself lives on the main thread,
    // and the calling thread blocks until the user closes it.
    virtual void show_message(const std::string& text, MessageStyle style) = 0;
};

}  // namespace vantrel
