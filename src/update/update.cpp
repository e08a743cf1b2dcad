#include "update/update.h"

#include "framework/dialog.h"
#include "framework/files.h"
#include "framework/log.h"
#include "framework/updater.h"
#include "shell/i18n.h"
#include "shell/main_window.h"
#include "shell/policy.h"
#include "shell/shell.h"
#include "shell/ui_state.h"
#include "text/text.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#ifndef TOVRA_DOWNLOAD_PAGE_URL
#define TOVRA_DOWNLOAD_PAGE_URL "https://tovra.com/download"
#endif

namespace tovra::update {

namespace {

constexpr auto FIRST_CHECK_DELAY = std::chrono::seconds(20);
constexpr auto CHECK_PERIOD = std::chrono::seconds(21'600);

std::shared_ptr<Pending> pending_of(const fw::AppHandle& app)
{
    return app->try_state<Pending>();
}

void log_latest()
{
    fw::log::info(LOG_TARGET, "update check: {} is the latest", VERSION);
}

void announce(const fw::AppHandle& app, const std::string& version)
{
    // The version is the server's text: white space around the numbers passes the check.
    fw::log::info(LOG_TARGET, "update available: {}", fw::log::escaped(version));
    auto pending = pending_of(app);
    if (pending)
        pending->version.set(version);
    // The label is made where the item is placed, on the main thread, in the language of
    // that moment: the page may report another language meanwhile, and the item it
    // relabelled then must not get a label made before.
    auto place = [app] {
        if (auto label = update_menu_label(app, current_language(app)))
            show_update_menu_item(app, std::move(*label));
    };
    if (app->on_main_thread())
        place();
    else
        fw::log::log_if_failed(
            LOG_TARGET, app->run_on_main_thread(place), "the update menu item was not placed");
    fw::log::info(LOG_TARGET, "update notice for {}: {}", fw::log::escaped(version), "install in place");
    if (pending && !pending->installing.load())
        set_update_ui(app, UpdateStage::ready());
}

// The marker records that the user was asked about a version, whatever they answered.
bool already_prompted(const fw::AppHandle& app, const std::string& version)
{
    auto path = prompt_marker_path(app);
    if (!path)
        return false;
    // A version and a line end at most; anything larger is not a marker of ours.
    auto content = fw::read_state_file(*path, 4096);
    if (!content || !*content || !text::is_valid_utf8(**content))
        return false;
    return text::trim_white_space(**content) == version;
}

void write_marker(const fw::AppHandle& app, const std::string& version)
{
    auto path = prompt_marker_path(app);
    if (!path)
        return;
    // The user may then be asked again after a restart.
    fw::log::log_if_failed(
        LOG_TARGET, fw::write_file_atomic(*path, version), "the update prompt's marker was not written");
}

void prompt_once(const fw::AppHandle& app, const std::string& version)
{
    if (already_prompted(app, version))
        return;
    write_marker(app, version);

    const UpdateTexts& texts = update_texts(current_language(app));
    fw::MessageDialog dialog;
    dialog.title = std::string(PRODUCT_NAME);
    dialog.message = fill(texts.prompt_message, "{v}", version);
    dialog.ok_label = std::string(texts.prompt_accept);
    dialog.cancel_label = std::string(texts.prompt_later);

    auto dialogs = app->facility<fw::Dialogs>();
    if (!dialogs)
        return;
    // The dialog shows on the main thread; this pass does not wait for the answer.
    auto shown = app->run_on_main_thread([app, dialogs, dialog]() mutable {
        std::string accept = dialog.ok_label;
        auto asked = dialogs->show_message(std::move(dialog), [app, accept](fw::DialogAnswer answer) {
            // The language may change while the dialog is open; the button the user
            // pressed is the one that was shown, not the current language's label.
            if (answer.kind == fw::DialogAnswer::Kind::Custom && answer.text == accept)
                answer = { fw::DialogAnswer::Kind::Ok, {} };
            on_prompt_answer(app, answer);
        });
        fw::log::log_if_failed(LOG_TARGET, asked, "the update prompt was not shown");
    });
    fw::log::log_if_failed(LOG_TARGET, shown, "the update prompt was not shown");
}

void check_loop(const fw::AppHandle& app, std::optional<std::size_t> passes)
{
    app->clock().sleep_for(FIRST_CHECK_DELAY);
    for (std::size_t n = 0; !passes || n < *passes; ++n) {
        if (n > 0)
            app->clock().sleep_for(CHECK_PERIOD);
        // Nothing in one pass may end the loop: it is the only one for the life of the process.
        try {
            check_pass(app);
        } catch (const std::exception& e) {
            fw::log::warn(LOG_TARGET, "update check failed: {}", fw::log::escaped(e.what()));
        } catch (...) {
            fw::log::warn(LOG_TARGET, "update check failed: {}", "unknown error");
        }
    }
}

} // namespace

// ---- stages -------------------------------------------------------------------------------

std::string_view UpdateStage::name() const
{
    switch (kind) {
    case Kind::Ready:
        return "ready";
    case Kind::Downloading:
        return "downloading";
    case Kind::Installing:
        return "installing";
    case Kind::Restarting:
        return "restarting";
    }
    return "ready";
}

// ---- checks -------------------------------------------------------------------------------

fw::Result<std::unique_ptr<fw::UpdateClient>> build_updater(const fw::AppHandle& app)
{
    auto updater = app->facility<fw::Updater>();
    if (!updater)
        return fw::fail("no update facility");
    auto builder = updater->builder();
    if (const char* env = std::getenv("TOVRA_UPDATE_URL"); env && text::is_valid_utf8(env)) {
        if (auto u = url::Url::parse(env)) {
            fw::log::info(LOG_TARGET, "update manifest from TOVRA_UPDATE_URL: {}", u->href());
            // No fallback to the configured URL: a refused override fails the check.
            if (auto r = builder.endpoints({ *u }); !r)
                return r.error();
        }
    }
    return builder.build();
}

fw::Result<std::optional<fw::UpdateInfo>> check_for_update(const fw::AppHandle& app)
{
    auto client = build_updater(app);
    if (!client)
        return client.error();
    return (*client)->check();
}

void check_pass(const fw::AppHandle& app)
{
    auto result = check_for_update(app);
    if (!result) {
        // The facility's error texts quote what the server sent (URLs, redirect targets).
        fw::log::warn(LOG_TARGET, "update check failed: {}", fw::log::escaped(result.message()));
        return;
    }
    if (!*result || !is_newer((*result)->version, VERSION)) {
        log_latest();
        return;
    }
    std::string version = (*result)->version;
    announce(app, version);
    prompt_once(app, version);
}

void update_check_loop(fw::AppHandle app)
{
    check_loop(app, std::nullopt);
    std::abort(); // unreachable: the loop has no end
}

void run_check_passes(const fw::AppHandle& app, std::size_t passes)
{
    check_loop(app, passes);
}

std::string_view current_language(const fw::AppHandle& app)
{
    auto shell = app->try_state<Shell>();
    if (!shell)
        return "en";
    return shell->page.get().lang;
}

std::optional<std::string> update_menu_label(const fw::AppHandle& app, std::string_view lang)
{
    auto pending = pending_of(app);
    if (!pending)
        return std::nullopt;
    auto version = pending->version.get();
    if (!version)
        return std::nullopt;
    return fill(update_texts(lang).menu_label, "{v}", *version);
}

void show_update_menu_item(const fw::AppHandle& app, std::string label)
{
    // The whole change goes to the main thread, in one piece among the menus' other changes.
    if (app->on_main_thread()) {
        place_update_items(app, label);
        return;
    }
    fw::log::log_if_failed(LOG_TARGET,
        app->run_on_main_thread([app, label = std::move(label)] { place_update_items(app, label); }),
        "the update menu item was not placed");
}

std::optional<std::filesystem::path> prompt_marker_path(const fw::AppHandle& app)
{
    auto dir = app->path().app_config_dir();
    if (!dir)
        return std::nullopt;
    return *dir / "update-prompted";
}

void on_prompt_answer(const fw::AppHandle& app, const fw::DialogAnswer& answer)
{
    bool accepted = answer.kind == fw::DialogAnswer::Kind::Ok
        || (answer.kind == fw::DialogAnswer::Kind::Custom
            && answer.text == update_texts(current_language(app)).prompt_accept);
    fw::log::info(LOG_TARGET, "update notice: {}", accepted ? "accepted" : "later");
    if (accepted)
        start_install(app);
}

// ---- install ------------------------------------------------------------------------------

std::string_view download_page_url()
{
    return TOVRA_DOWNLOAD_PAGE_URL;
}

void start_install(const fw::AppHandle& app)
{
    auto pending = pending_of(app);
    if (!pending)
        return;
    if (pending->installing.exchange(true)) {
        fw::log::info(LOG_TARGET, "update: already under way");
        return;
    }
    app->spawn_thread([app] {
        // Whatever goes wrong, the install ends as a failed one, so that it can be tried again.
        try {
            install_thread(app);
        } catch (const std::exception& e) {
            install_failed(app, e.what());
        } catch (...) {
            install_failed(app, "unknown error");
        }
    });
}

void install_thread(fw::AppHandle app)
{
    set_update_ui(app, UpdateStage::downloading());
    DownloadProgress progress { app, 0, std::nullopt };
    auto result = apply_update(app, progress);
    auto pending = pending_of(app);

    if (result && *result == ApplyOutcome::Installed) {
        set_update_ui(app, UpdateStage::restarting());
        fw::log::info(LOG_TARGET, "update installed; restarting");
        // Decided on the main thread, where the user shows and hides the window: it is where
        // the user left it at the moment of the restart.
        fw::log::log_if_failed(LOG_TARGET,
            app->run_on_main_thread([app] { app->restart(restart_args(app)); }), "the restart was refused");
        return; // `installing` stays set until the process is replaced
    }
    if (result) {
        fw::log::info(LOG_TARGET, "update: nothing newer to install");
        if (pending)
            pending->installing.store(false);
        set_update_ui(app, UpdateStage::ready());
        return;
    }
    install_failed(app, result.message());
}

std::vector<std::string> restart_args(const fw::AppHandle& app)
{
    if (main_window_in_tray(app))
        return { std::string(IN_TRAY_ARG) };
    return {};
}

void install_failed(const fw::AppHandle& app, std::string_view error)
{
    fw::log::error(
        LOG_TARGET, "update failed: {}; opening the download page instead", fw::log::escaped(error));
    if (auto pending = pending_of(app))
        pending->installing.store(false);
    set_update_ui(app, UpdateStage::ready());
    if (auto page = url::Url::parse(download_page_url()))
        open_outside(app, *page);
}

std::optional<UpdateStage> progress_step(
    DownloadProgress& progress, std::size_t piece_len, std::optional<uint64_t> size)
{
    progress.received_bytes += piece_len;
    UpdateStage stage = UpdateStage::downloading();
    if (size && *size > 0) {
        uint64_t got = std::min(progress.received_bytes, *size);
        // got <= size, so got * 100 overflows only for sizes past 2^64 / 100 bytes; fall
        // back to dividing first there.
        uint64_t percent = got <= UINT64_MAX / 100 ? got * 100 / *size : got / (*size / 100);
        stage.percent = static_cast<uint8_t>(std::min<uint64_t>(percent, 100));
    }
    if (progress.last_reported == stage)
        return std::nullopt;
    progress.last_reported = stage;
    return stage;
}

fw::Result<ApplyOutcome> apply_update(const fw::AppHandle& app, DownloadProgress& progress)
{
    auto client = build_updater(app);
    if (!client)
        return client.error();
    // A fresh manifest: the check loop's answer may be hours old.
    auto found = (*client)->check();
    if (!found)
        return found.error();
    // The check loop's rule, not only the client's: what is installed is always a version
    // the check would have offered (a pre-release or build tag never is).
    if (!*found || !is_newer((*found)->version, VERSION))
        return ApplyOutcome::NothingNewer;
    const fw::UpdateInfo& update = **found;

    auto package = (*client)->download(
        update,
        [&](std::size_t piece, std::optional<uint64_t> size) {
            if (auto stage = progress_step(progress, piece, size))
                set_update_ui(app, *stage);
        },
        [&] { set_update_ui(app, UpdateStage::installing()); });
    if (!package)
        return package.error();
    if (auto r = (*client)->verify(update, **package); !r)
        return r.error();
    if (auto r = (*client)->install(update, std::move(package).value()); !r)
        return r.error();
    return ApplyOutcome::Installed;
}

void set_update_ui(const fw::AppHandle& app, UpdateStage stage)
{
    auto pending = pending_of(app);
    if (!pending)
        return;
    std::optional<UpdateStage> old;
    {
        std::lock_guard g(pending->ui.lock);
        old = pending->ui.value;
        pending->ui.value = stage;
    }
    if (!old || old->name() != stage.name())
        fw::log::info(LOG_TARGET, "update ui: {}", stage.name());
    titlebar_changed(app);
}

void setup_updates(const fw::AppHandle& app)
{
    app->manage(std::make_shared<Pending>());
    app->spawn_thread([app] { update_check_loop(app); });
}

} // namespace tovra::update
