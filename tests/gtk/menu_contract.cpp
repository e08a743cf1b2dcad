// The GTK backend's menus and tray under Xvfb with a private session bus: a popup on a
// shown window, the tray refused without a status-notifier watcher, and with one (the
// end-to-end stand-in) the dbusmenu mirror following inserts and relabels made from a
// worker thread, and a click that reaches the menu-event handler with our id.
//
// Exit status 0 when every check passed; each failure is printed.
#include "framework/app.h"
#include "framework/gtk/create_app.h"
#include "framework/menu.h"
#include "framework/tray.h"
#include "support/checks.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;
using namespace std::chrono_literals;

namespace {

using tovra::testing::check;
using tovra::testing::eventually;
using tovra::testing::failures;

std::promise<std::string> g_clicked;
pid_t g_watcher = 0;

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buf;
    while (auto n = fread(buf.data(), 1, buf.size(), p))
        out.append(buf.data(), n);
    pclose(p);
    return out;
}

bool watcher_on_bus()
{
    return run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
               "--method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null")
               .find("true")
        != std::string::npos;
}

void start_watcher()
{
    std::string tool = std::string(TOVRA_SOURCE_DIR) + "/tests/e2e/sni_tool.py";
    const char* argv[] = { "/usr/bin/python3", tool.c_str(), "watcher", nullptr };
    posix_spawn(&g_watcher, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ);
    eventually(watcher_on_bus, 5s);
}

fw::Context make_context()
{
    fw::Context c;
    c.config.product_name = "MenuContract";
    c.config.identifier = "org.example.menucontract";
    c.access = fw::AccessTable::create(std::vector<fw::Manifest> {}, std::vector<fw::Capability> {}).value();
    return c;
}

// The labels of the exported menu's top level, in order ("-" for a separator).
std::vector<std::string> exported_labels(const std::string& bus_name, const std::string& path)
{
    auto out = run("gdbus call --session --dest " + bus_name + " --object-path " + path
        + " --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '[]' 2>&1");
    std::vector<std::string> labels;
    std::regex item(R"(\{([^{}]*)\})");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), item); it != std::sregex_iterator(); ++it) {
        std::string props = (*it)[1];
        std::smatch m;
        if (props.find("'separator'") != std::string::npos)
            labels.push_back("-");
        else if (std::regex_search(props, m, std::regex(R"('label': <'([^']*)'>)")))
            labels.push_back(m[1]);
    }
    return labels;
}

std::string item_id(const std::string& bus_name, const std::string& path, const std::string& label)
{
    auto out = run("gdbus call --session --dest " + bus_name + " --object-path " + path
        + " --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '[]' 2>&1");
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(<\((\d+), \{[^{}]*'label': <')" + label + "'>")))
        return m[1];
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    fw::Builder builder(std::vector<std::string>(argv, argv + argc));
    builder.on_menu_event([](const fw::AppHandle& app, const fw::MenuEvent& e) {
        check(app->on_main_thread(), "menu events arrive on the main thread");
        g_clicked.set_value(e.id);
    });
    builder.setup([](const fw::AppHandle& app) -> fw::Result<void> {
        auto menus = app->facility<fw::MenuFactory>();
        auto tray = app->facility<fw::Tray>();
        check(menus && tray, "menus and the tray are always there");
        if (!menus || !tray)
            return fw::fail("no menu facilities");

        fw::WindowConfig wc;
        wc.label = "main";
        wc.title = "MenuContract";
        wc.inner_size = { 400, 300 };
        auto window = app->create_window(wc);
        if (!window)
            return window.error();

        auto a = menus->item({ "a", "Alpha", true, std::nullopt });
        auto c = menus->item({ "c", "Check", true, false });
        auto d = menus->item({ "d", "Disabled", false, std::nullopt });
        auto sep = menus->separator();
        check(a && c && d && sep, "items are made");
        check(!(*a)->set_checked(true), "only a check item takes a check mark");
        auto popup_menu = menus->menu({ *a, *sep, *c });
        check(popup_menu.ok(), "a menu is made from items");
        check(!(*popup_menu)->append(*a), "an item sits in one menu only");

        // Popups need a window on screen.
        (void)(*window)->hide();
        check(!(*popup_menu)->popup(*window, { 10, 10 }).wait(), "no popup on a hidden window");
        (void)(*window)->show();

        auto tray_menu = menus->menu({ *d });
        fw::TrayIconConfig tc;
        tc.id = "contract";
        tc.tooltip = "MenuContract";
        tc.icon.format = fw::TrayImage::Format::Rgba;
        tc.icon.width = tc.icon.height = 2;
        tc.icon.bytes.assign(16, 0x80);
        tc.menu = *tray_menu;
        auto refused = tray->build(tc).wait();
        check(!refused && refused.message() == "no StatusNotifierWatcher on the session bus",
            "no watcher, no tray: " + (refused ? std::string("built") : refused.message()));

        start_watcher();
        auto icon = tray->build(tc).wait();
        check(icon.ok(), "with a watcher the tray is built" + (icon ? std::string() : ": " + icon.message()));
        if (!icon)
            return {};

        std::string bus_name = run("gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path "
                                   "/StatusNotifierWatcher --method org.freedesktop.DBus.Properties.Get "
                                   "org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems");
        std::smatch m;
        std::regex_search(bus_name, m, std::regex(R"('([^']+)')"));
        bus_name = m.size() > 1 ? m[1].str() : "";
        check(!bus_name.empty(), "the item registered with the watcher: " + bus_name);

        // A worker inserts and relabels, as the update check does; the main thread must stay
        // free to carry it out, so the worker also does the looking.
        app->spawn_thread([app, menus, tray_menu = *tray_menu, d = *d, popup_menu = *popup_menu, bus_name] {
            auto top = menus->item({ "u", "Update", true, std::nullopt });
            auto sep = menus->separator();
            (void)tray_menu->insert(*top, 0);
            (void)tray_menu->insert(*sep, 1);
            (void)d->set_text("Enabled now");
            (void)d->set_enabled(true);
            std::vector<std::string> want { "Update", "-", "Enabled now" };
            std::vector<std::string> got;
            eventually(
                [&] {
                    got = exported_labels(bus_name, "/StatusNotifierItem/Menu");
                    return got == want;
                },
                2500ms);
            std::string seen;
            for (auto& g : got)
                seen += g + "|";
            check(got == want, "the exported menu follows inserts and relabels: " + seen);

            auto popup = std::async(std::launch::async, [&] {
                auto w = app->get_window("main");
                return popup_menu->popup(w, { 10, 10 }).wait();
            }).get();
            check(popup.ok(), "a popup on a shown window" + (popup ? std::string() : ": " + popup.message()));

            auto id = item_id(bus_name, "/StatusNotifierItem/Menu", "Enabled now");
            run("gdbus call --session --dest " + bus_name
                + " --object-path /StatusNotifierItem/Menu --method com.canonical.dbusmenu.Event " + id
                + " \"'clicked'\" '<0>' 0");
            auto clicked = g_clicked.get_future();
            bool arrived = clicked.wait_for(5s) == std::future_status::ready;
            check(arrived && clicked.get() == "d", "a click on the exported item is our id");
            if (g_watcher)
                kill(g_watcher, SIGTERM);
            std::fflush(stdout);
            std::_Exit(failures() == 0 ? 0 : 1);
        });
        return {};
    });
    auto app = std::move(builder).build(fw::gtk::create_app, make_context());
    if (!app) {
        std::printf("FAIL build: %s\n", app.message().c_str());
        return 1;
    }
    fw::run(app.value(), [](const fw::AppHandle&, const fw::RunEvent&) {});
}
