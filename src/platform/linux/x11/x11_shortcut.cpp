/*
 * Makes shortcuts global by grabbing keys on the X root window, and turns the grabbed key events
 * into press and release callbacks. register_shortcut parses the accelerator, then runs the X work
 * in grab through on_main. grab records each successful registration in grabs_. The filter sees
 * every X event that GDK reads, matches key events on the root window against grabs_, and keeps a
 * pressed flag per grab so repeats reach the callback neither as presses nor as releases. grabs_
 * is shared by grab and filter under mutex_.
 */
#include "platform/linux/x11/x11_shortcut.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro; this file means vantrel::Status.
#undef Status

#include <mutex>
#include <vector>

#include "platform/linux/glib/debug_log.h"
#include "platform/linux/glib/main_thread.h"
#include "platform/linux/x11/accelerator.h"

namespace vantrel::linux_shell {

namespace {

// One registered shortcut: the keycode and core modifier bits that incoming events are matched
// against.
struct Grab {
    std::string accelerator;
    KeyCode keycode = 0;
    unsigned int modifiers = 0;
    bool pressed = false;  // held-key repeats arrive as further presses
};

// Scans the 8 modifier rows for the Num_Lock keycode. If Num_Lock sits on row 4 (Mod2), the mask
// is 1u << 4 = 16. The result is 0 when no key produces Num_Lock or no map is returned.
unsigned int numlock_mask(Display* dpy) {
    unsigned int mask = 0;
    KeyCode numlock = XKeysymToKeycode(dpy, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) return 0;
    for (int mod = 0; mod < 8; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            // The numlock check matters because empty slots in the map hold keycode 0, which would
            // otherwise match a missing Num_Lock.
            if (numlock && map->modifiermap[mod * map->max_keypermod + k] == numlock) mask = 1u << mod;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

class X11Shortcut : public GlobalShortcut {
public:
    explicit X11Shortcut(std::function<void(const std::string&, bool)> on_key)
        : on_key_(std::move(on_key)) {
        // With a null window, the filter sees events for every window, including the root window
        // the grabs report on.
        gdk_window_add_filter(nullptr, filter, this);
    }
    ~X11Shortcut() override { gdk_window_remove_filter(nullptr, filter, this); }

    Status register_shortcut(const std::string& accelerator) override {
        auto acc = parse_accelerator(accelerator);
        if (!acc) return std::unexpected(acc.error());
        // Parse errors return before any X call is made.
        return on_main([&]() -> Status { return grab(accelerator, *acc); });
    }

private:
    Status grab(const std::string& text, const Accelerator& acc) {
        GdkDisplay* gdisplay = gdk_display_get_default();
        if (!gdisplay || !GDK_IS_X11_DISPLAY(gdisplay)) return fail("no X display");
        Display* dpy = gdk_x11_display_get_xdisplay(gdisplay);
        KeySym sym = XStringToKeysym(acc.keysym_name.c_str());
        if (sym == NoSymbol) return fail("unknown key " + acc.keysym_name);
        KeyCode code = XKeysymToKeycode(dpy, sym);
        if (code == 0) return fail("the keyboard has no key " + acc.keysym_name);
        // Alt maps to Mod1 and Super to Mod4. For example, Control+Shift gives 4|1 = 5.
        unsigned int mods = (acc.control ? ControlMask : 0) | (acc.shift ? ShiftMask : 0) |
                            (acc.alt ? Mod1Mask : 0) | (acc.super ? Mod4Mask : 0);
        // Read again on each registration, so each new grab uses the keymap as it is now.
        numlock_ = numlock_mask(dpy);
        Bool supported = False;
        // Held keys then repeat as presses only, without fake releases.
        XkbSetDetectableAutoRepeat(dpy, True, &supported);

        ::Window root = DefaultRootWindow(dpy);
        // X matches grab modifiers exactly, so Caps Lock and NumLock each need their own variant.
        // With mods 5 and NumLock 16, the grabs are 5, 7, 21 and 23.
        std::vector<unsigned int> variants{0, LockMask};
        if (numlock_) {
            variants.push_back(numlock_);
            variants.push_back(numlock_ | LockMask);
        }
        // X reports grab errors asynchronously; the trap together with XSync collects any error
        // from the variants.
        gdk_x11_display_error_trap_push(gdisplay);
        // Not owner_events: while the shortcut is held, its release comes to
        // the root window too. Otherwise it goes to the window that has the
        // focus by then, a selector the press opened, and the next press
        // would look like a held key's repeat.
        for (unsigned int v : variants) {
            XGrabKey(dpy, code, mods | v, root, False, GrabModeAsync, GrabModeAsync);
        }
        // Waits until the server has processed every XGrabKey, so errors land inside the trap.
        XSync(dpy, False);
        int error = gdk_x11_display_error_trap_pop(gdisplay);
        // If any variant fails, all of them are ungrabbed, so no partial grab is left. BadAccess
        // means another client already grabs that combination.
        if (error != 0) {
            gdk_x11_display_error_trap_push(gdisplay);
            for (unsigned int v : variants) XUngrabKey(dpy, code, mods | v, root);
            gdk_x11_display_error_trap_pop_ignored(gdisplay);
            if (error == BadAccess) return fail("the shortcut " + text + " is held by another program");
            return fail("could not register the shortcut " + text);
        }
        std::lock_guard lock(mutex_);
        grabs_.push_back(Grab{text, code, mods, false});
        debug_log("shortcut " + text + " registered");
        return {};
    }

    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
        auto* self = static_cast<X11Shortcut*>(data);
        auto* ev = static_cast<XEvent*>(xevent);
        if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
        // Only events reported on the root window, which come from the grabs, are handled; keys
        // meant for the program's own windows pass on.
        if (ev->xkey.window != ev->xkey.root) return GDK_FILTER_CONTINUE;
        unsigned int relevant = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;
        // Lock and NumLock bits are dropped here, so all four grab variants match the same Grab.
        unsigned int state = ev->xkey.state & relevant;
        std::string accelerator;
        bool pressed = ev->type == KeyPress;
        {
            std::lock_guard lock(self->mutex_);
            Grab* match = nullptr;
            // If the same shortcut was registered twice, the last entry wins.
            for (auto& g : self->grabs_) {
                if (g.keycode == ev->xkey.keycode && g.modifiers == state) match = &g;
            }
            // A release may come with the modifiers already let go.
            if (!match && !pressed) {
                for (auto& g : self->grabs_) {
                    // For example, Control+X is pressed and Control is let go first. The release's
                    // state then lacks ControlMask and the loop above finds nothing, but this loop
                    // finds the grab still marked pressed.
                    if (g.keycode == ev->xkey.keycode && g.pressed) match = &g;
                }
            }
            if (!match) return GDK_FILTER_CONTINUE;
            // With detectable auto-repeat on, a held key sends further presses while pressed is
            // already true; they are swallowed here.
            if (pressed == match->pressed) return GDK_FILTER_REMOVE;  // a repeat
            match->pressed = pressed;
            // The accelerator is copied so that the callback runs after mutex_ is released.
            accelerator = match->accelerator;
        }
        debug_log(std::string("shortcut ") + accelerator + (pressed ? " pressed" : " released"));
        if (self->on_key_) self->on_key_(accelerator, pressed);
        // Removing the event keeps GDK from delivering the key to its own windows as well.
        return GDK_FILTER_REMOVE;
    }

    std::function<void(const std::string&, bool)> on_key_;
    std::mutex mutex_;
    std::vector<Grab> grabs_;
    unsigned int numlock_ = 0;
};

}  // namespace

std::unique_ptr<GlobalShortcut> make_x11_shortcut(
    std::function<void(const std::string& accelerator, bool pressed)> on_key) {
    return std::make_unique<X11Shortcut>(std::move(on_key));
}

}  // namespace vantrel::linux_shell
