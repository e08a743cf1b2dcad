// The menus and the tray, one contract on both backends: the body below runs, unchanged,
// over GTK (under Xvfb with a private session bus, tests/gtk/with-display, where the tray
// menu is read and clicked over D-Bus as a panel would) and over the in-memory backend
// that the unit tests use. Each backend brings only the panel's side (GtkPanel,
// TestingPanel).
//
//     menu_contract gtk | testing
//
// What both must agree on: what items and menus refuse, popups, the tray refused without a
// panel host, the tray menu following inserts and relabels made on a worker (in the order
// the main thread carries them out), clicks that reach the menu-event handler with our id,
// the icon's click, tooltip and removal, and handlers of menu and tray events that throw
// (logged, and the app goes on).
//
// Exit status 0 when every check passed; each failure is printed.
#include "framework/app.h"
#include "framework/gtk/create_app.h"
#include "framework/log.h"
#include "framework/menu.h"
#include "framework/testing/menu_fake.h"
#include "framework/testing/testing.h"
#include "framework/testing/tray_fake.h"
#include "framework/tray.h"
#include "support/checks.h"
#include "support/contract.h"

#include <array>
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
using fw::Json;

namespace {

using tovra::testing::answer_wait;
using tovra::testing::check;
using tovra::testing::eventually;
using tovra::testing::failures;
using tovra::testing::logged_errors;
using tovra::testing::on_main;
using tovra::testing::settle;

constexpr const char* NO_HOST = "no StatusNotifierWatcher on the session bus";

// What the app's handlers saw.
struct Observed : tovra::testing::Observations {
    std::vector<std::string> menu_events; // ids, "off main" appended when not on the main thread
    std::vector<std::string> tray_events;
};

Observed g_seen;

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines)
        out += (out.empty() ? "" : " | ") + l;
    return "[" + out + "]";
}

// ---- the panel's side of each backend -------------------------------------------------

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

// A status-notifier watcher, a tray host's stand-in, on the private session bus; the menu
// and the item read and driven over D-Bus, as a panel does.
struct GtkPanel {
    static constexpr const char* NAME = "gtk";
    static inline pid_t watcher = 0;
    static inline std::string item_bus_name;

    static fw::Result<fw::AppHandle> build(fw::Builder builder, fw::Context context)
    {
        return std::move(builder).build(fw::gtk::create_app, std::move(context));
    }

    static std::string tool(const std::string& args)
    {
        return run("/usr/bin/python3 " + std::string(TOVRA_SOURCE_DIR) + "/tests/e2e/sni_tool.py " + args
            + " 2>/dev/null");
    }

    static bool watcher_on_bus()
    {
        return run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                   "--method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null")
                   .find("true")
            != std::string::npos;
    }

    static void start_host(const fw::AppHandle&)
    {
        std::string path = std::string(TOVRA_SOURCE_DIR) + "/tests/e2e/sni_tool.py";
        const char* argv[] = { "/usr/bin/python3", path.c_str(), "watcher", nullptr };
        check(posix_spawn(&watcher, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) == 0,
            "the watcher started");
        check(eventually(watcher_on_bus, 5s), "the watcher is on the bus");
    }

    static void stop_host()
    {
        if (watcher) {
            kill(watcher, SIGTERM);
            waitpid(watcher, nullptr, 0);
        }
    }

    // The item's bus name, as the watcher was told it.
    static const std::string& item()
    {
        if (item_bus_name.empty()) {
            auto out = run("gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path "
                           "/StatusNotifierWatcher --method org.freedesktop.DBus.Properties.Get "
                           "org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null");
            std::smatch m;
            if (std::regex_search(out, m, std::regex(R"('([^']+)')")))
                item_bus_name = m[1];
        }
        return item_bus_name;
    }

    static std::optional<Json> layout()
    {
        auto out = tool("layout " + item() + " /StatusNotifierItem/Menu");
        auto parsed = Json::parse(out, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_array())
            return std::nullopt;
        return parsed;
    }

    // The tray menu's top level as the panel shows it.
    static std::vector<std::string> labels(const fw::AppHandle&, const std::shared_ptr<fw::Menu>&)
    {
        std::vector<std::string> lines;
        auto items = layout();
        if (!items)
            return { "(no menu on the bus)" };
        for (const auto& item : *items) {
            if (item.value("type", "") == "separator") {
                lines.push_back("-");
                continue;
            }
            std::string line;
            if (item.value("toggle-type", "") == "checkmark")
                line = item.value("toggle-state", 0) == 1 ? "[x] " : "[ ] ";
            line += item.value("label", "");
            if (!item.value("enabled", true))
                line += " (disabled)";
            lines.push_back(line);
        }
        return lines;
    }

    static void click(const fw::AppHandle&, const std::shared_ptr<fw::Menu>&, const std::string& label)
    {
        std::optional<int64_t> id;
        if (auto items = layout())
            for (const auto& item : *items)
                if (item.value("label", "") == label)
                    id = item.value("id", int64_t(0));
        check(id.has_value(), "the panel finds \"" + label + "\"");
        if (id)
            tool("click " + item() + " /StatusNotifierItem/Menu " + std::to_string(*id));
    }

    // A primary click on the icon.
    static void activate(const fw::AppHandle&, const std::string&) { tool("activate " + item()); }

    static std::string tooltip(const fw::AppHandle&, const std::shared_ptr<fw::TrayIcon>&)
    {
        auto props = Json::parse(tool("props " + item()), nullptr, false);
        if (props.is_discarded() || !props.contains("ToolTip"))
            return "(no item on the bus)";
        return props["ToolTip"][2].get<std::string>();
    }

    static bool on_panel(const fw::AppHandle&, const std::shared_ptr<fw::TrayIcon>&)
    {
        return !Json::parse(tool("props " + item()), nullptr, false).is_discarded();
    }
};

// The in-memory facilities, made for the app; the tray refuses until the host "starts".
struct TestingPanel {
    static constexpr const char* NAME = "testing";
    static inline std::shared_ptr<fw::testing::MenuFake> menus;
    static inline std::shared_ptr<fw::testing::TrayFake> tray;

    static fw::Result<fw::AppHandle> build(fw::Builder builder, fw::Context context)
    {
        auto app = std::move(builder).build(fw::testing::create_app, std::move(context));
        if (!app)
            return app;
        menus = std::make_shared<fw::testing::MenuFake>(app.value());
        tray = std::make_shared<fw::testing::TrayFake>(app.value());
        tray->fail_builds(NO_HOST);
        app.value()->provide<fw::MenuFactory>(menus);
        app.value()->provide<fw::Tray>(tray);
        return app;
    }

    static void start_host(const fw::AppHandle&) { tray->fail_builds(std::nullopt); }
    static void stop_host() { }

    static fw::testing::MenuFakeMenu& fake(const std::shared_ptr<fw::Menu>& menu)
    {
        return dynamic_cast<fw::testing::MenuFakeMenu&>(*menu);
    }

    static std::vector<std::string> labels(const fw::AppHandle& app, const std::shared_ptr<fw::Menu>& menu)
    {
        return on_main(app, [&] {
            std::vector<std::string> lines;
            for (const auto& item : fake(menu).items()) {
                if (item->kind() == fw::MenuItem::Kind::Separator) {
                    lines.push_back("-");
                    continue;
                }
                std::string line;
                if (item->kind() == fw::MenuItem::Kind::Check)
                    line = item->checked() ? "[x] " : "[ ] ";
                line += item->text();
                if (!item->enabled())
                    line += " (disabled)";
                lines.push_back(line);
            }
            return lines;
        });
    }

    static void click(
        const fw::AppHandle& app, const std::shared_ptr<fw::Menu>& menu, const std::string& label)
    {
        bool found = on_main(app, [&] {
            for (const auto& item : fake(menu).items())
                if (item->kind() != fw::MenuItem::Kind::Separator && item->text() == label) {
                    (void)menus->click(fake(menu), item->id());
                    return true;
                }
            return false;
        });
        check(found, "the panel finds \"" + label + "\"");
    }

    static void activate(const fw::AppHandle& app, const std::string& id)
    {
        on_main(app, [&] {
            tray->click(id);
            return true;
        });
    }

    static std::string tooltip(const fw::AppHandle& app, const std::shared_ptr<fw::TrayIcon>& icon)
    {
        return on_main(app, [&] { return dynamic_cast<fw::testing::TrayIconFake&>(*icon).config().tooltip; });
    }

    static bool on_panel(const fw::AppHandle& app, const std::shared_ptr<fw::TrayIcon>& icon)
    {
        return on_main(app, [&] { return !dynamic_cast<fw::testing::TrayIconFake&>(*icon).removed(); });
    }
};

// ---- the contract ---------------------------------------------------------------------

fw::Context make_context()
{
    fw::Context c;
    c.config.product_name = "MenuContract";
    c.config.identifier = "org.example.menucontract";
    c.access = fw::AccessTable::create(std::vector<fw::Manifest> {}, std::vector<fw::Capability> {}).value();
    return c;
}

fw::TrayIconConfig icon_config(std::shared_ptr<fw::Menu> menu)
{
    fw::TrayIconConfig tc;
    tc.id = "contract";
    tc.tooltip = "MenuContract";
    tc.icon.format = fw::TrayImage::Format::Rgba;
    tc.icon.width = tc.icon.height = 2;
    tc.icon.bytes.assign(16, 0x80);
    tc.menu = std::move(menu);
    // From the second click on, the handler throws: a std::exception, then anything else.
    tc.on_event = [](const fw::TrayEvent& e) {
        if (e.kind != fw::TrayEvent::Kind::Click || e.button != fw::TrayEvent::Button::Left)
            return;
        std::size_t clicks = 0;
        g_seen.update([&] {
            g_seen.tray_events.push_back("left click");
            clicks = g_seen.tray_events.size();
        });
        if (clicks == 2)
            throw std::runtime_error("click thrown on purpose");
        if (clicks == 3)
            throw 42;
    };
    return tc;
}

// Waits until the panel shows the menu as wanted, and says what it showed last.
template <class B>
void shows(const fw::AppHandle& app, const std::shared_ptr<fw::Menu>& menu,
    const std::vector<std::string>& want, const std::string& what)
{
    std::vector<std::string> got;
    bool ok = eventually([&] { return (got = B::labels(app, menu)) == want; }, 5s);
    check(ok, what + ": " + joined(got));
}

template <class B> void drive(const fw::AppHandle& app)
{
    check(!app->on_main_thread(), "a worker is not the main thread");
    auto menus = app->facility<fw::MenuFactory>();
    auto tray = app->facility<fw::Tray>();
    auto window = app->get_window("main");
    check(menus && tray && window, "menus, the tray and the window are there");
    if (!menus || !tray || !window)
        return;

    // What items and menus refuse, at once and on any thread.
    auto a = menus->item({ "a", "Alpha", true, std::nullopt });
    auto c = menus->item({ "c", "Check", true, false });
    auto sep = menus->separator();
    check(a && c && sep, "items are made on a worker");
    if (!a || !c || !sep)
        return;
    auto nameless = menus->item({ "", "Nameless", true, std::nullopt });
    check(!nameless && nameless.message() == "a menu item needs an id", "an item needs an id");
    auto mark = (*a)->set_checked(true);
    check(!mark && mark.message() == "not a check item", "only a check item takes a check mark");
    auto popup_menu = menus->menu({ *a, *sep, *c });
    check(popup_menu.ok(), "a menu is made from items");
    if (!popup_menu)
        return;
    auto again = (*popup_menu)->append(*a);
    check(!again && again.message() == "the item is already in a menu", "an item sits in one menu only");
    auto elsewhere = menus->menu({ *c });
    check(!elsewhere && elsewhere.message() == "the item is already in a menu", "nor in a second one");

    // Popups need a window on screen; the main thread answers.
    auto hidden = (*popup_menu)->popup(window, { 10, 10 }).wait(answer_wait());
    check(!hidden && hidden.message() == "the window is not on screen",
        "no popup on a hidden window: " + (hidden ? std::string("shown") : hidden.message()));
    check(window->show().ok(), "show the window");
    auto shown = (*popup_menu)->popup(window, { 10, 10 }).wait(answer_wait());
    check(shown.ok(), "a popup on a shown window" + (shown ? std::string() : ": " + shown.message()));
    auto nowhere = (*popup_menu)->popup(nullptr, { 10, 10 }).wait(answer_wait());
    check(!nowhere && nowhere.message() == "no window to show the menu in", "a popup needs a window");

    // The tray: refused without a host, then built, once per id.
    auto d = menus->item({ "d", "Disabled", false, std::nullopt });
    auto k = menus->item({ "k", "Keep", true, false });
    auto tray_menu = menus->menu({ *d, *k });
    check(tray_menu.ok(), "the tray menu is made");
    if (!d || !k || !tray_menu)
        return;
    auto refused = tray->build(icon_config(*tray_menu)).wait(answer_wait());
    check(!refused && refused.message() == NO_HOST,
        "no host, no tray: " + (refused ? std::string("built") : refused.message()));
    B::start_host(app);
    auto icon = tray->build(icon_config(*tray_menu)).wait(answer_wait());
    check(icon.ok(), "with a host the tray is built" + (icon ? std::string() : ": " + icon.message()));
    if (!icon)
        return;
    auto twice = tray->build(icon_config(*tray_menu)).wait(answer_wait());
    check(!twice && twice.message() == "a tray icon with this id exists", "one icon per id");
    check(tray->get("contract") == *icon && !tray->get("other"), "the tray finds its icon by id");
    auto odd = icon_config(nullptr);
    odd.id = "odd";
    odd.icon.bytes.resize(15);
    auto bad = tray->build(odd).wait(answer_wait());
    check(!bad && bad.message() == "the tray image's size does not match its pixels",
        "an odd image is refused");

    // Clicks: a disabled item sends nothing, a check item flips its mark and sends its id,
    // on the main thread.
    shows<B>(app, *tray_menu, { "Disabled (disabled)", "[ ] Keep" }, "the panel shows the tray menu");
    B::click(app, *tray_menu, "Disabled");
    B::click(app, *tray_menu, "Keep");
    check(g_seen.wait_for([] { return !g_seen.menu_events.empty(); }), "a click reaches the handler");
    {
        std::lock_guard l(g_seen.lock);
        check(g_seen.menu_events == std::vector<std::string> { "k" },
            "only the enabled item's id, on the main thread: " + joined(g_seen.menu_events));
    }
    shows<B>(app, *tray_menu, { "Disabled (disabled)", "[x] Keep" }, "the click flipped the check mark");

    // A worker inserts and relabels, as the update check does; the main thread carries the
    // changes out in call order.
    auto top = menus->item({ "u", "Update", true, std::nullopt });
    auto top_sep = menus->separator();
    check(top && top_sep, "the update items are made");
    if (!top || !top_sep)
        return;
    check((*tray_menu)->insert(*top, 0).ok() && (*tray_menu)->insert(*top_sep, 1).ok(), "insert");
    check((*d)->set_text("Enabled now").ok() && (*d)->set_enabled(true).ok(), "relabel and enable");
    shows<B>(app, *tray_menu, { "Update", "-", "Enabled now", "[x] Keep" },
        "the tray menu follows inserts and relabels");

    // A worker's change waits for what the main thread had queued before it: the main
    // thread's own relabel, queued first, is overwritten by the worker's.
    (void)app->run_on_main_thread([d = *d] { (void)d->set_text("From the main thread"); });
    check((*d)->set_text("From the worker").ok(), "relabel from the worker");
    settle(app);
    shows<B>(app, *tray_menu, { "Update", "-", "From the worker", "[x] Keep" },
        "changes are carried out in the order they were made");
    B::click(app, *tray_menu, "From the worker");
    check(g_seen.wait_for([] { return g_seen.menu_events.size() >= 2; }), "the enabled item's click arrives");
    {
        std::lock_guard l(g_seen.lock);
        check(g_seen.menu_events == std::vector<std::string> { "k", "d" },
            "with its id: " + joined(g_seen.menu_events));
    }

    // Handlers that throw: the menu-event handler for two items, the icon's for its second
    // and third clicks. Each exception is logged, and the next event still arrives.
    fw::testing::LogCapture log;
    auto throw_std = menus->item({ "throw-std", "Throw std", true, std::nullopt });
    auto throw_int = menus->item({ "throw-int", "Throw int", true, std::nullopt });
    check(throw_std && throw_int && (*tray_menu)->append(*throw_std).ok()
            && (*tray_menu)->append(*throw_int).ok(),
        "the throwing items are added");
    shows<B>(app, *tray_menu, { "Update", "-", "From the worker", "[x] Keep", "Throw std", "Throw int" },
        "the panel shows them");
    for (const char* label : { "Throw std", "Throw int", "Keep" })
        B::click(app, *tray_menu, label);
    check(g_seen.wait_for([] { return g_seen.menu_events.size() >= 5; }), "the clicks after them arrive");
    {
        std::lock_guard l(g_seen.lock);
        check(g_seen.menu_events == std::vector<std::string> { "k", "d", "throw-std", "throw-int", "k" },
            "every click reached the handler: " + joined(g_seen.menu_events));
    }
    check(logged_errors(log, "menu event \"throw-std\" handler ended with an error: menu thrown on purpose")
                == 1
            && logged_errors(log, "menu event \"throw-int\" handler ended with an error of unknown type")
                == 1,
        "the menu-event handler's exceptions of both kinds are logged");

    // The icon: its click, its tooltip, its removal.
    for (int i = 0; i < 3; ++i)
        B::activate(app, "contract");
    check(g_seen.wait_for([] { return g_seen.tray_events.size() >= 3; }),
        "the icon's clicks reach its handler, after it threw too");
    check(logged_errors(
              log, "tray icon \"contract\" event Click handler ended with an error: click thrown on purpose")
                == 1
            && logged_errors(
                   log, "tray icon \"contract\" event Click handler ended with an error of unknown type")
                == 1,
        "the icon handler's exceptions of both kinds are logged");
    check((*icon)->set_tooltip("Busy").ok(), "set the tooltip from a worker");
    std::string tip;
    bool tip_shown = eventually([&] { return (tip = B::tooltip(app, *icon)) == "Busy"; }, 5s);
    check(tip_shown, "the panel shows it: " + tip);
    check(B::on_panel(app, *icon), "the icon is on the panel");
    tray->remove("contract");
    check(!tray->get("contract"), "a removed icon is not found");
    auto late = (*icon)->set_tooltip("Late");
    check(!late && late.message() == "the tray icon is closed", "a removed icon takes no call");
    check(eventually([&] { return !B::on_panel(app, *icon); }, 5s), "the icon left the panel");
    tray->remove("contract"); // a second removal is nothing
}

template <class B> int run_contract(std::vector<std::string> args)
{
    std::printf("# backend: %s\n", B::NAME);
    fw::Builder builder(std::move(args));
    builder.on_menu_event([](const fw::AppHandle& app, const fw::MenuEvent& e) {
        bool main = app->on_main_thread();
        g_seen.update([&] { g_seen.menu_events.push_back(main ? e.id : e.id + " off main"); });
        if (e.id == "throw-std")
            throw std::runtime_error("menu thrown on purpose");
        if (e.id == "throw-int")
            throw 42;
    });
    builder.setup([](const fw::AppHandle& app) -> fw::Result<void> {
        check(app->on_main_thread(), "setup runs on the main thread");
        fw::WindowConfig wc;
        wc.label = "main";
        wc.title = "MenuContract";
        wc.inner_size = { 400, 300 };
        wc.visible = false;
        if (auto window = app->create_window(wc); !window)
            return window.error();
        app->spawn_thread([app] {
            drive<B>(app);
            B::stop_host();
            std::printf("%d failure(s)\n", failures());
            std::fflush(stdout);
            app->exit(failures() == 0 ? 0 : 1);
        });
        return {};
    });
    auto app = B::build(std::move(builder), make_context());
    if (!app) {
        std::printf("FAIL build: %s\n", app.message().c_str());
        return 1;
    }
    fw::run(app.value(), [](const fw::AppHandle&, const fw::RunEvent&) {});
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    std::string backend = args.size() > 1 ? args[1] : "";
    if (backend != "gtk" && backend != "testing") {
        std::fprintf(stderr, "usage: menu_contract gtk | testing\n");
        return 2;
    }
    args.erase(args.begin() + 1);
    if (backend == "testing")
        return run_contract<TestingPanel>(std::move(args));
    return run_contract<GtkPanel>(std::move(args));
}
