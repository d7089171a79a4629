// The tray icon as a StatusNotifierItem with a com.canonical.dbusmenu menu,
// both exported on the session bus with GDBus. Activate (a left click on the
// icon) is reported as a left-button release; the host shows the menu on a
// right click, through the dbusmenu object, or asks for it with ContextMenu,
// which pops up the same menu as a GtkMenu at the pointer.
//
// The watcher belongs to the panel and comes and goes with it (a panel
// restarts, a desktop starts its panel after the programs of the session).
// The item registers with every watcher that comes; a watcher that refuses
// (one that takes its name before it exports its object answers
// UnknownObject) is asked again after a growing wait, never more than a
// second, until it takes the item or goes.

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/linux/glib/debug_log.h"
#include "platform/linux/gtk/gtk_menu.h"
#include "platform/linux/gtk/tray_backend.h"

namespace vantrel::linux_shell {

namespace {

// Object path at which the StatusNotifierItem interface is exported; the watcher is later given
// the bus name, and the host finds the item at this path on it.
constexpr const char* item_path = "/StatusNotifierItem";
// Object path of the dbusmenu object; the item's Menu property points here, and LayoutUpdated is
// emitted from it.
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

// Introspection data for the item, parsed in start(); only its first and only interface is
// registered, so item_property and item_method must answer for the names declared here.
constexpr const char* item_xml = R"XML(
<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)XML";

// Introspection data for the menu, parsed and registered the same way; menu_method dispatches on
// the method names declared in it.
constexpr const char* menu_xml = R"XML(
<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)XML";

// dbusmenu labels use "_" for mnemonics; a literal underscore is doubled.
std::string menu_label(const std::string& text) {
    // Everything from the first tab on is the shortcut hint, which properties() sends separately;
    // for example "Save_As\tCtrl+S" becomes "Save__As".
    std::string base = text.substr(0, text.find('\t'));
    std::string out;
    for (char c : base) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

// "Ctrl+Shift+5" -> [["Control", "Shift", "5"]]
GVariant* shortcut_variant(const std::string& hint) {
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
    size_t start = 0;
    // Using <= lets a trailing '+' yield one last empty part, which is dropped below, so "Shift+"
    // gives only ["Shift"]; the loop ends when no further '+' is found.
    while (start <= hint.size()) {
        size_t plus = hint.find('+', start);
        std::string part = hint.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        // The host expects "Control"; these three spellings of the same modifier are mapped to it,
        // and every other part is passed through unchanged.
        if (part == "Ctrl" || part == "CommandOrControl" || part == "CmdOrCtrl") part = "Control";
        if (!part.empty()) g_variant_builder_add(&keys, "s", part.c_str());
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    GVariantBuilder outer;
    g_variant_builder_init(&outer, G_VARIANT_TYPE("aas"));
    // The shortcut property is a list of key combinations; exactly one combination is ever sent,
    // wrapped in the outer array.
    g_variant_builder_add_value(&outer, g_variant_builder_end(&keys));
    return g_variant_builder_end(&outer);
}

// One entry of the flattened menu tree; its index in nodes_ is the dbusmenu item id, and item
// points into the Menu held in options_.
struct Node {
    const MenuItem* item = nullptr;  // null for the root
    std::vector<int> children;
};

// Serves one tray icon on the session bus. start() must succeed before set_menu(), because
// set_menu() emits on the connection that start() opens.
class SniTray : public TrayBackend {
public:
    SniTray(const TrayIconOptions& options, TrayCallbacks callbacks)
        : options_(options), callbacks_(std::move(callbacks)) {}

    // Teardown order matters: the name watch goes first so no watcher callback can start a
    // registration, then the call in flight is cancelled, then the objects and the bus name are
    // dropped.
    ~SniTray() override {
        if (watch_id_) g_bus_unwatch_name(watch_id_);
        stop_registering();
        if (conn_) {
            if (item_reg_) g_dbus_connection_unregister_object(conn_, item_reg_);
            if (menu_reg_) g_dbus_connection_unregister_object(conn_, menu_reg_);
            // bus_name_ is non-empty only when start() actually owns the name, so a failed start()
            // sends no ReleaseName; the reply is ignored and the wait is limited to one second.
            if (!bus_name_.empty()) {
                GVariant* r = g_dbus_connection_call_sync(
                    conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                    G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
                if (r) g_variant_unref(r);
            }
            // Replies to calls already handled (the menu's "Quit" above all)
            // are only queued; the process may end right after this.
            g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
            g_object_unref(conn_);
        }
        if (item_info_) g_dbus_node_info_unref(item_info_);
        if (menu_info_) g_dbus_node_info_unref(menu_info_);
    }

    // Each failure returns early and leaves the members set so far; the destructor checks each
    // one, so dropping a tray whose start() failed undoes only what was done.
    Status start() {
        GError* error = nullptr;
        conn_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!conn_) return gerror("no session bus", error);
        item_info_ = g_dbus_node_info_new_for_xml(item_xml, &error);
        if (!item_info_) return gerror("bad item description", error);
        menu_info_ = g_dbus_node_info_new_for_xml(menu_xml, &error);
        if (!menu_info_) return gerror("bad menu description", error);
        // nodes_ must exist before the menu object is exported, because a host may call GetLayout
        // as soon as registration succeeds.
        rebuild_nodes(options_.menu);

        // The vtables are static because GDBus keeps pointers to them for as long as the objects
        // stay registered.
        static const GDBusInterfaceVTable item_vtable{item_method, item_property, nullptr, {}};
        static const GDBusInterfaceVTable menu_vtable{menu_method, menu_property, nullptr, {}};
        item_reg_ = g_dbus_connection_register_object(conn_, item_path, item_info_->interfaces[0],
                                                      &item_vtable, this, nullptr, &error);
        if (!item_reg_) return gerror("could not export the tray item", error);
        menu_reg_ = g_dbus_connection_register_object(conn_, menu_path, menu_info_->interfaces[0],
                                                      &menu_vtable, this, nullptr, &error);
        if (!menu_reg_) return gerror("could not export the tray menu", error);

        // The counter keeps bus names apart when one process makes several items, for example
        // "org.kde.StatusNotifierItem-4321-1" and then "-4321-2" for a process with pid 4321.
        static std::atomic<int> serial{0};
        bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                    std::to_string(++serial);
        GVariant* owned = g_dbus_connection_call_sync(
            conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!owned) {
            bus_name_.clear();
            return gerror("could not own the tray item's bus name", error);
        }
        guint32 reply = 0;
        g_variant_get(owned, "(u)", &reply);
        g_variant_unref(owned);
        // RequestName answers 1 when the caller became the primary owner; with queueing refused,
        // any other reply means someone else holds the name.
        if (reply != 1) {
            bus_name_.clear();
            return fail("the tray item's bus name is taken");
        }
        // Registers at once with the watcher that is there, and again with
        // every one that comes later.
        watch_id_ = g_bus_watch_name_on_connection(conn_, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   watcher_appeared, watcher_vanished, this, nullptr);
        debug_log("tray item " + options_.id + " exported as " + bus_name_);
        return {};
    }

    // options_.menu is replaced first and the nodes rebuilt from that copy, since every Node
    // points into it; the new revision with parent 0 tells the host to fetch the whole tree again.
    Status set_menu(const Menu& menu) override {
        options_.menu = menu;
        rebuild_nodes(options_.menu);
        ++revision_;
        g_dbus_connection_emit_signal(conn_, nullptr, menu_path, "com.canonical.dbusmenu",
                                      "LayoutUpdated", g_variant_new("(ui)", revision_, 0), nullptr);
        return {};
    }

private:
    // Takes ownership of error and frees it; a null error still yields a failure, with a generic
    // message.
    static Status gerror(const std::string& what, GError* error) {
        std::string text = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return fail(what, Error(text));
    }

    // The first wait after a refusal, and the longest: a watcher that
    // starts answering is asked within a second.
    static constexpr guint first_retry_ms = 50;
    // The wait doubles from first_retry_ms after each refusal and stops at this cap: 50, 100, 200,
    // 400, 800, then 1000 ms for every refusal after that.
    static constexpr guint longest_retry_ms = 1000;
    // A watcher that does not answer at all counts as a refusal after this.
    static constexpr int register_timeout_ms = 5000;

    // Only one registration call or retry wait exists at a time: any earlier one is cancelled
    // before a new call is started with a fresh cancellable.
    void register_with_watcher() {
        stop_registering();
        registering_ = g_cancellable_new();
        g_dbus_connection_call(conn_, watcher_name, "/StatusNotifierWatcher", watcher_name,
                               "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, register_timeout_ms, registering_, on_registered, this);
    }

    // Cancels the call under way (its callback then leaves this alone) and
    // the wait for the next one.
    void stop_registering() {
        if (registering_) {
            g_cancellable_cancel(registering_);
            g_object_unref(registering_);
            registering_ = nullptr;
        }
        if (retry_source_) g_source_remove(retry_source_);
        retry_source_ = 0;
    }

    static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        // The result is finished before anything else, because the call must be completed even
        // when it was cancelled.
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (r) g_variant_unref(r);
        // Cancelled: the watcher went, or the item did (data may be gone).
        if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return;
        }
        auto* self = static_cast<SniTray*>(data);
        // The call is over, so its cancellable is released; a later stop_registering() then has
        // nothing to cancel.
        g_clear_object(&self->registering_);
        if (!error) {
            // Success resets the backoff, so the next refusal, for example from a later watcher,
            // starts again at the first wait.
            self->retry_ms_ = 0;
            debug_log("tray item " + self->options_.id + " registered as " + self->bus_name_);
            return;
        }
        // 0 means no refusal yet, so the first wait is first_retry_ms; after that the wait
        // doubles, up to longest_retry_ms. A timeout after register_timeout_ms ends up here as
        // well.
        self->retry_ms_ = self->retry_ms_ ? std::min(self->retry_ms_ * 2, longest_retry_ms) : first_retry_ms;
        debug_log("the status notifier watcher refused the tray item (" + std::string(error->message) +
                  "); asking again in " + std::to_string(self->retry_ms_) + " ms");
        g_error_free(error);
        self->retry_source_ = g_timeout_add(self->retry_ms_, on_retry, self);
    }

    static gboolean on_retry(gpointer data) {
        auto* self = static_cast<SniTray*>(data);
        // The source is cleared before re-registering, since returning G_SOURCE_REMOVE destroys
        // it, and register_with_watcher() would otherwise try to remove it again.
        self->retry_source_ = 0;
        self->register_with_watcher();
        return G_SOURCE_REMOVE;
    }

    static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<SniTray*>(data);
        // A new watcher starts with no refusals behind it, so its first refusal waits only
        // first_retry_ms.
        self->retry_ms_ = 0;
        self->register_with_watcher();
    }
    static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        // The next watcher gets the item when it comes.
        static_cast<SniTray*>(data)->stop_registering();
    }

    // Node 0 is always the root. Ids follow depth-first order: the menu [A, Sub[B, C], D] gives
    // A=1, Sub=2, B=3, C=4, D=5, with root children [1, 2, 5] and Sub children [3, 4].
    void rebuild_nodes(const Menu& menu) {
        nodes_.clear();
        nodes_.push_back(Node{});
        add_nodes(0, menu);
    }
    void add_nodes(int parent, const Menu& items) {
        for (const auto& item : items) {
            // The id is taken before the push, so it is the new node's index; children of submenus
            // are numbered right after their parent.
            int id = static_cast<int>(nodes_.size());
            nodes_.push_back(Node{&item, {}});
            nodes_[parent].children.push_back(id);
            if (item.kind == MenuItem::Kind::Submenu) add_nodes(id, item.children);
        }
    }

    // An empty list of names means the host wants every property.
    static bool wanted(const std::vector<std::string>& names, const char* name) {
        if (names.empty()) return true;
        for (const auto& n : names) {
            if (n == name) return true;
        }
        return false;
    }

    GVariant* properties(int id, const std::vector<std::string>& names) const {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        // A property that was not asked for is still built as a floating GVariant; sinking and
        // then unreferencing it frees it.
        auto add = [&](const char* name, GVariant* value) {
            if (wanted(names, name)) g_variant_builder_add(&b, "{sv}", name, value);
            else g_variant_unref(g_variant_ref_sink(value));
        };
        const Node& node = nodes_[id];
        // Only the root has no item; it just announces that it has children.
        if (!node.item) {
            add("children-display", g_variant_new_string("submenu"));
            return g_variant_builder_end(&b);
        }
        const MenuItem& item = *node.item;
        if (item.kind == MenuItem::Kind::Separator) {
            add("type", g_variant_new_string("separator"));
            return g_variant_builder_end(&b);
        }
        // Every label, enabled or visible property is derived from the MenuItem; visible is always
        // sent as true.
        add("label", g_variant_new_string(menu_label(item.text).c_str()));
        add("enabled", g_variant_new_boolean(item.enabled));
        add("visible", g_variant_new_boolean(TRUE));
        // The program's own item id, for tools that drive the menu.
        add("x-vantrel-id", g_variant_new_string(item.id.c_str()));
        // Only text after a tab yields a shortcut, so items without a tab send no shortcut
        // property at all.
        if (auto tab = item.text.find('\t'); tab != std::string::npos) {
            add("shortcut", shortcut_variant(item.text.substr(tab + 1)));
        }
        if (item.kind == MenuItem::Kind::Check) {
            add("toggle-type", g_variant_new_string("checkmark"));
            // toggle-state is 1 for checked and 0 for unchecked; only Check items send the toggle
            // properties.
            add("toggle-state", g_variant_new_int32(item.checked ? 1 : 0));
        }
        if (item.kind == MenuItem::Kind::Submenu) {
            add("children-display", g_variant_new_string("submenu"));
        }
        return g_variant_builder_end(&b);
    }

    // depth -1 means the whole subtree, 0 means the node alone, and 1 means its direct children
    // without theirs; a negative depth stays -1 all the way down.
    GVariant* layout(int id, int depth, const std::vector<std::string>& names) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (depth != 0) {
            for (int child : nodes_[id].children) {
                g_variant_builder_add(&children, "v", layout(child, depth < 0 ? -1 : depth - 1, names));
            }
        }
        // The children builder is consumed by g_variant_new through the av argument, and the
        // property dictionary is passed as an existing value.
        return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
    }

    // The "&s" format borrows strings from the variant, so each one is copied into the vector
    // before the caller unreferences the variant.
    static std::vector<std::string> string_list(GVariant* as) {
        std::vector<std::string> out;
        GVariantIter it;
        g_variant_iter_init(&it, as);
        const char* s = nullptr;
        while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
        return out;
    }

    // Ids are indexes into nodes_, so any id from 0 up to, but not including, nodes_.size() is
    // known.
    bool valid(int id) const { return id >= 0 && id < static_cast<int>(nodes_.size()); }

    // Returns false when the id is unknown.
    bool event(int id, const char* kind) {
        if (!valid(id)) return false;
        // Events other than "clicked" on a known item, such as "opened" or "hovered", are accepted
        // and ignored.
        if (std::string_view(kind) != "clicked") return true;
        const MenuItem* item = nodes_[id].item;
        // A disabled item cannot be chosen, nor can a submenu or separator.
        if (!item || !item->enabled || item->kind == MenuItem::Kind::Separator ||
            item->kind == MenuItem::Kind::Submenu) {
            return true;
        }
        // The id and the callback are copied now: by the time the idle callback runs, set_menu()
        // may have replaced the Menu that item points into.
        std::string item_id = item->id;
        auto on_item = callbacks_.on_item;
        // Answer the bus first; the handler may rebuild this menu.
        g_idle_add_full(G_PRIORITY_DEFAULT,
                        [](gpointer p) -> gboolean {
                            auto* fn = static_cast<std::function<void()>*>(p);
                            (*fn)();
                            return G_SOURCE_REMOVE;
                        },
                        new std::function<void()>([on_item, item_id] { on_item(item_id); }),
                        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
        return true;
    }

    // Reads and events for the dbusmenu object; unknown ids give the dbusmenu error, and methods
    // not handled below give UnknownMethod.
    static void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                            gpointer data) {
        auto* self = static_cast<SniTray*>(data);
        std::string_view m(method);
        if (m == "GetLayout") {
            gint32 parent = 0, depth = 0;
            GVariant* names_v = nullptr;
            // parent is the id whose subtree is wanted, depth follows the rules of layout(), and
            // an empty list of names asks for every property.
            g_variant_get(params, "(ii@as)", &parent, &depth, &names_v);
            auto names = string_list(names_v);
            g_variant_unref(names_v);
            if (!self->valid(parent)) {
                g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error",
                                                           "no such item");
                return;
            }
            GVariant* lay = self->layout(parent, depth, names);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", self->revision_, lay));
        } else if (m == "GetGroupProperties") {
            GVariant* ids_v = nullptr;
            GVariant* names_v = nullptr;
            g_variant_get(params, "(@ai@as)", &ids_v, &names_v);
            auto names = string_list(names_v);
            std::vector<int> ids;
            GVariantIter it;
            g_variant_iter_init(&it, ids_v);
            gint32 id = 0;
            while (g_variant_iter_next(&it, "i", &id)) ids.push_back(id);
            // An empty list of ids is taken to mean every node, root included.
            if (ids.empty()) {
                for (int i = 0; i < static_cast<int>(self->nodes_.size()); ++i) ids.push_back(i);
            }
            g_variant_unref(ids_v);
            g_variant_unref(names_v);
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
            for (int i : ids) {
                // Unknown ids are left out of the reply instead of failing the whole call.
                if (self->valid(i)) g_variant_builder_add(&b, "(i@a{sv})", i, self->properties(i, names));
            }
            g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
        } else if (m == "GetProperty") {
            gint32 id = 0;
            const char* name = nullptr;
            g_variant_get(params, "(i&s)", &id, &name);
            GVariant* value = nullptr;
            if (self->valid(id)) {
                // Only the asked-for property is built; a name the item does not produce, such as
                // toggle-type on a plain item, gives no value and so the error below.
                GVariant* props = self->properties(id, {name});
                value = g_variant_lookup_value(props, name, nullptr);
                // The dictionary is floating after g_variant_builder_end; sinking and then
                // unreferencing it frees it, while the looked-up value keeps its own reference.
                g_variant_unref(g_variant_ref_sink(props));
            }
            if (!value) {
                g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error",
                                                           "no such property");
                return;
            }
            g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else if (m == "Event") {
            gint32 id = 0;
            const char* kind = nullptr;
            GVariant* payload = nullptr;
            guint32 ts = 0;
            // The "v" format hands back a new reference to the payload, released below; the
            // payload itself is not used.
            g_variant_get(params, "(i&svu)", &id, &kind, &payload, &ts);
            bool ok = self->event(id, kind);
            g_variant_unref(payload);
            if (!ok) {
                g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error",
                                                           "no such item");
                return;
            }
            g_dbus_method_invocation_return_value(inv, nullptr);
        } else if (m == "EventGroup") {
            GVariantIter* it = nullptr;
            // Each event is handled like a single Event call; the ids that were not known are
            // collected and returned as idErrors.
            g_variant_get(params, "(a(isvu))", &it);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gint32 id = 0;
            const char* kind = nullptr;
            GVariant* payload = nullptr;
            guint32 ts = 0;
            while (g_variant_iter_next(it, "(i&svu)", &id, &kind, &payload, &ts)) {
                if (!self->event(id, kind)) g_variant_builder_add(&errors, "i", id);
                g_variant_unref(payload);
            }
            g_variant_iter_free(it);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
        } else if (m == "AboutToShow") {
            // The tree in nodes_ is always current, and changes are announced by LayoutUpdated, so
            // no item ever needs an update before it is shown.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
        } else if (m == "AboutToShowGroup") {
            g_dbus_method_invocation_return_value(
                inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                   g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        } else {
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "unknown method");
        }
    }

    // Fixed values for the menu object's own properties; the menu reports protocol version 3 and
    // left-to-right text.
    static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError**, gpointer) {
        std::string_view p(name);
        if (p == "Version") return g_variant_new_uint32(3);
        if (p == "TextDirection") return g_variant_new_string("ltr");
        if (p == "Status") return g_variant_new_string("normal");
        if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }

    // A single pixmap at the options' width and height, built from options_.rgba.
    GVariant* pixmaps() const {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
        std::vector<uint8_t> argb(options_.rgba.size());
        // The bytes are reordered from RGBA to ARGB, so an opaque red pixel, (255, 0, 0, 255),
        // becomes (255, 255, 0, 0).
        for (size_t i = 0; i + 3 < options_.rgba.size(); i += 4) {
            argb[i] = options_.rgba[i + 3];
            argb[i + 1] = options_.rgba[i];
            argb[i + 2] = options_.rgba[i + 1];
            argb[i + 3] = options_.rgba[i + 2];
        }
        // GLib copies the data into the variant, so the local vector may be freed when this method
        // returns.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(options_.width),
                              static_cast<gint32>(options_.height), bytes);
        return g_variant_builder_end(&b);
    }

    // Property reads on the item are answered from options_ at call time; because IconName is
    // empty, the host draws the icon from IconPixmap.
    static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError**, gpointer data) {
        auto* self = static_cast<SniTray*>(data);
        std::string_view p(name);
        auto empty_pixmaps = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string(self->options_.id.c_str());
        // The tooltip text serves as both the item's title and, below, as the tooltip's title.
        if (p == "Title") return g_variant_new_string(self->options_.tooltip.c_str());
        if (p == "Status") return g_variant_new_string("Active");
        if (p == "WindowId") return g_variant_new_int32(0);
        if (p == "IconThemePath" || p == "IconName" || p == "OverlayIconName" ||
            p == "AttentionIconName" || p == "AttentionMovieName") {
            return g_variant_new_string("");
        }
        if (p == "IconPixmap") return self->pixmaps();
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
        if (p == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(),
                                 self->options_.tooltip.c_str(), "");
        }
        // When true, hosts may open the menu on a primary click; Activate then opens the menu here
        // as well.
        if (p == "ItemIsMenu") return g_variant_new_boolean(self->options_.menu_on_left_click);
        if (p == "Menu") return g_variant_new_object_path(menu_path);
        return nullptr;
    }

    static void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* method, GVariant*, GDBusMethodInvocation* inv,
                            gpointer data) {
        auto* self = static_cast<SniTray*>(data);
        std::string_view m(method);
        // The host gets its reply before any action, so it is not kept waiting while a menu pops
        // up or the callback runs; SecondaryActivate and Scroll get this reply and nothing else.
        g_dbus_method_invocation_return_value(inv, nullptr);
        if (m == "Activate") {
            debug_log("tray activate");
            if (self->options_.menu_on_left_click) {
                self->show_context_menu();
            } else if (self->callbacks_.on_click) {
                self->callbacks_.on_click(TrayClick::LeftUp);
            }
        } else if (m == "ContextMenu") {
            self->show_context_menu();
        }
    }

    // A fresh GtkMenu is built from the current options_.menu on each call, and items chosen in it
    // go to on_item, just as dbusmenu clicks do.
    void show_context_menu() {
        auto on_item = callbacks_.on_item;
        GtkWidget* menu = build_gtk_menu(options_.menu, [on_item](const std::string& id) { on_item(id); });
        if (auto s = popup_at_pointer(menu); !s) debug_log("tray menu: " + to_string(s.error()));
    }

    // Owns the Menu that the Node pointers in nodes_ refer to; it must only change through
    // set_menu(), which rebuilds the nodes.
    TrayIconOptions options_;
    TrayCallbacks callbacks_;
    GDBusConnection* conn_ = nullptr;
    GDBusNodeInfo* item_info_ = nullptr;
    GDBusNodeInfo* menu_info_ = nullptr;
    guint item_reg_ = 0;
    guint menu_reg_ = 0;
    // The watch on watcher_name; it is set only after the bus name is owned, so every registration
    // carries a valid name.
    guint watch_id_ = 0;
    GCancellable* registering_ = nullptr;  // the registration call under way
    guint retry_source_ = 0;               // the wait before asking again
    guint retry_ms_ = 0;                   // that wait's length; 0 before a refusal
    std::string bus_name_;
    // Sent with every GetLayout reply and bumped by set_menu(), so a host can tell which layouts
    // are out of date.
    guint32 revision_ = 1;
    // The menu tree flattened in depth-first order, with the root at index 0; rebuilt from
    // options_.menu whenever the menu changes.
    std::vector<Node> nodes_;
};

}  // namespace

// A one-off check used to choose the kind of tray. Without a session bus, or if the call fails or
// times out after two seconds, the answer is false.
bool status_notifier_watcher_present() {
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!conn) return false;
    GVariant* r = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    gboolean has = FALSE;
    if (r) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
    }
    // g_bus_get_sync returns a referenced connection, which is released here.
    g_object_unref(conn);
    return has;
}

// Start failures are returned as errors, and the tray is then destroyed, which undoes whatever
// start() had already exported or owned.
Result<std::unique_ptr<TrayBackend>> make_sni_tray(const TrayIconOptions& options,
                                                   TrayCallbacks callbacks) {
    auto tray = std::make_unique<SniTray>(options, std::move(callbacks));
    if (auto s = tray->start(); !s) return std::unexpected(s.error());
    return std::unique_ptr<TrayBackend>(std::move(tray));
}

}  // namespace vantrel::linux_shell
