// Open at login through an XDG autostart entry named after the app's identifier:
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop. On = the entry exists and is not
// hidden or switched off. Off = no entry of our own, or, when a system-wide entry of that
// name exists (which our file would otherwise stop shadowing), one that says Hidden=true.
#include "framework/login_item.h"
#include "framework/files.h"
#include "framework/gtk/executable.h"
#include "framework/gtk/gtk_private.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace fw::gtk {

namespace {

namespace fs = std::filesystem;

// A desktop-entry Exec argument: always quoted, with the characters the quoting rules
// reserve escaped, then escaped again as a string value; "%" doubled for field codes.
std::string exec_quote(std::string_view arg)
{
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// A string value of a desktop entry: no line breaks, backslashes escaped.
std::string entry_value(std::string_view v)
{
    std::string out;
    for (char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

Result<void> write_file(const fs::path& path, const std::string& content)
{
    if (auto written = write_file_atomic(path, content); !written)
        return fail(fmt::format("{}: {}", path.string(), written.message()));
    return {};
}

class AutostartEntry final : public LoginItem {
public:
    AutostartEntry(std::string file_name, std::string name)
        : m_file_name(std::move(file_name))
        , m_name(std::move(name))
    { }

    Result<bool> is_enabled() override
    {
        auto path = user_path();
        // Anything can be at that name (a directory, a loop of links, a pipe, a huge file):
        // the caller gets an error, never an exception or a wait.
        auto text = read_state_file(path, 64 * 1024);
        if (!text)
            return fail(fmt::format("{}: {}", path.string(), text.message()));
        if (!*text)
            return false;
        g_autoptr(GKeyFile) kf = g_key_file_new();
        GErrorPtr error;
        if (!g_key_file_load_from_data(kf, (*text)->data(), (*text)->size(), G_KEY_FILE_NONE, error.out()))
            return fail(fmt::format("{}: {}", path.string(), message_of(error, "unreadable")));
        auto flag = [&](const char* key, bool fallback) {
            GErrorPtr missing;
            gboolean v = g_key_file_get_boolean(kf, G_KEY_FILE_DESKTOP_GROUP, key, missing.out());
            return missing ? fallback : bool(v);
        };
        return !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
    }

    Result<void> enable() override
    {
        // After an update the entry starts the new version, which is at the same path.
        auto exe = executable_path(ReplacedExecutable::UsePath);
        if (!exe)
            return exe.error();
        std::string content = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name="
            + entry_value(m_name) + "\n" + "Exec=" + exec_quote(*exe) + "\n" + "Terminal=false\n"
            + "X-GNOME-Autostart-enabled=true\n";
        return write_file(user_path(), content);
    }

    Result<void> disable() override
    {
        auto path = user_path();
        if (system_entry_exists()) {
            std::string content = "[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name="
                + entry_value(m_name) + "\n" + "Hidden=true\n";
            return write_file(path, content);
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return fail(fmt::format("could not remove {}: {}", path.string(), std::strerror(errno)));
        return {};
    }

private:
    fs::path user_path() const { return fs::path(g_get_user_config_dir()) / "autostart" / m_file_name; }

    bool system_entry_exists() const
    {
        for (const gchar* const* dir = g_get_system_config_dirs(); dir && *dir; ++dir) {
            std::error_code ec;
            if (fs::exists(fs::path(*dir) / "autostart" / m_file_name, ec))
                return true;
        }
        return false;
    }

    std::string m_file_name;
    std::string m_name;
};

class AutostartLoginItems final : public LoginItems {
public:
    explicit AutostartLoginItems(std::string identifier)
        : m_identifier(std::move(identifier))
    { }

    Result<std::shared_ptr<LoginItem>> main_app(const std::string& name) override
    {
        if (m_identifier.empty() || m_identifier.find('/') != std::string::npos)
            return fail("the app has no identifier to name its autostart entry");
        if (!g_get_user_config_dir() || !*g_get_user_config_dir())
            return fail("no user configuration directory");
        return std::shared_ptr<LoginItem>(std::make_shared<AutostartEntry>(m_identifier + ".desktop", name));
    }

private:
    std::string m_identifier;
};

} // namespace

Result<void> install_login_item(GtkApp& app, const AppSpec&)
{
    app.provide<LoginItems>(std::make_shared<AutostartLoginItems>(app.context().config.identifier));
    return {};
}

} // namespace fw::gtk
