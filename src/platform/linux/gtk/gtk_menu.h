#pragma once
// Native GTK menus built from a Menu, and popping one up at the pointer.
// Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/shell.h"
#include "util/error.h"

namespace vantrel::linux_shell {

// A new floating GtkMenu; activating an item calls on_item with its id. In a
// text, the part after "\t" is shown right-aligned as the shortcut hint.
GtkWidget* build_gtk_menu(const Menu& menu, std::function<void(const std::string&)> on_item);

// Shows the menu at the pointer without a triggering event (a button press
// on the root window is made up for GTK); the menu destroys itself when it
// closes. Takes over the floating reference.
Status popup_at_pointer(GtkWidget* menu);

}  // namespace vantrel::linux_shell
