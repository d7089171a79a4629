/*
 * Creates, checks and removes the program's XDG autostart desktop entry under the user's config
 * folder. enable builds the Exec line with desktop_exec_arg, writes the whole entry to a temporary
 * file and renames it into place. is_enabled counts an existing entry as enabled unless
 * desktop_entry_hidden finds Hidden=true. disable deletes the file.
 */
#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/linux/xdg/xdg_services.h"

namespace vantrel::linux_shell {

// Example: the argument say "hi" has a space, so it is quoted and each " is escaped, giving "say
// \"hi\"". The second pass then doubles each backslash: "say \\"hi\\"".
std::string desktop_exec_arg(const std::string& arg) {
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    // An empty argument is quoted to "" so it still counts as an argument.
    bool quote = arg.empty() || arg.find_first_of(reserved) != std::string::npos;
    for (char c : arg) {
        // Inside double quotes only these four characters need a backslash.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        // Percent signs are doubled even outside quotes: 50% becomes 50%%.
        if (c == '%') out += '%';  // field codes
        out += c;
    }
    if (quote) out = "\"" + out + "\"";
    // The Exec value is itself a string value, where "\" is written "\\".
    std::string escaped;
    for (char c : out) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Only keys inside [Desktop Entry] count, and the last Hidden line wins. Any value other than
// exactly "true" means not hidden.
bool desktop_entry_hidden(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    bool in_entry = false;
    bool hidden = false;
    while (std::getline(in, line)) {
        // Strips the carriage return of CRLF line endings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("[")) {
            // Any other group header ends the entry's group.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        if (key == "Hidden") hidden = value == "true";
    }
    return hidden;
}

namespace {

class XdgAutostart : public Autostart {
public:
    XdgAutostart(std::string identifier, std::string name, std::string program,
                 std::vector<std::string> args)
        : identifier_(std::move(identifier)), name_(std::move(name)),
          program_(std::move(program)), args_(std::move(args)) {}

    Result<bool> is_enabled() override {
        auto path = entry_path();
        std::error_code ec;
        // An error while checking is a failure; a missing file simply means disabled.
        if (!std::filesystem::exists(path, ec)) {
            if (ec) return fail("could not check the autostart entry", Error(ec.message()));
            return false;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) return fail("could not read the autostart entry");
        std::stringstream text;
        text << in.rdbuf();
        // X-GNOME-Autostart-enabled is not consulted; only Hidden can disable an entry that
        // exists.
        return !desktop_entry_hidden(text.str());
    }

    Status enable() override {
        auto path = entry_path();
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail("could not create the autostart folder", Error(ec.message()));
        std::string exec = desktop_exec_arg(program_);
        for (const auto& a : args_) exec += " " + desktop_exec_arg(a);
        std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name_ +
                           "\nExec=" + exec + "\nTerminal=false\nNoDisplay=true\n"
                           "X-GNOME-Autostart-enabled=true\n";
        // Writing beside the entry and renaming replaces it in one step, so a reader never sees a
        // half-written file.
        auto tmp = path;
        tmp += ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out.flush()) return fail("could not write the autostart entry");
        }
        std::filesystem::rename(tmp, path, ec);
        if (ec) {
            std::filesystem::remove(tmp, ec);
            return fail("could not write the autostart entry", Error(ec.message()));
        }
        return {};
    }

    Status disable() override {
        std::error_code ec;
        // Removing a missing file reports no error, so disabling twice succeeds.
        std::filesystem::remove(entry_path(), ec);
        if (ec) return fail("could not remove the autostart entry", Error(ec.message()));
        return {};
    }

private:
    std::filesystem::path entry_path() const {
        return std::filesystem::path(g_get_user_config_dir()) / "autostart" /
               (identifier_ + ".desktop");
    }

    std::string identifier_, name_, program_;
    std::vector<std::string> args_;
};

}  // namespace

std::unique_ptr<Autostart> make_xdg_autostart(std::string identifier, std::string name,
                                              std::string program, std::vector<std::string> args) {
    return std::make_unique<XdgAutostart>(std::move(identifier), std::move(name), std::move(program),
                                          std::move(args));
}

}  // namespace vantrel::linux_shell
