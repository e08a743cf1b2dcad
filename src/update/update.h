// Updates: the background check for a newer version, the menu item and the prompt that
// offer it, and the install that downloads, verifies, replaces the executable and
// restarts. The update state is managed state of the framework (`update::Pending`).
//
// Log target: "tovra_desktop_lib::update".
#pragma once

#include "framework/app.h"
#include "framework/result.h"
#include "framework/version.h"
#include "shell/shell.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace fw {
class UpdateClient;
struct UpdateInfo;
struct DialogAnswer;
}

namespace tovra::update {

inline constexpr std::string_view LOG_TARGET = "tovra_desktop_lib::update";

// What the user is shown of an update. Two stages are equal when they are the same kind
// and, for Downloading, carry the same percentage (or both none).
struct UpdateStage {
    enum class Kind { Ready, Downloading, Installing, Restarting };
    Kind kind = Kind::Ready;
    std::optional<uint8_t> percent; // Downloading only: 0..100, none without a known size

    static UpdateStage ready() { return { Kind::Ready, std::nullopt }; }
    static UpdateStage downloading(std::optional<uint8_t> p = std::nullopt)
    {
        return { Kind::Downloading, p };
    }
    static UpdateStage installing() { return { Kind::Installing, std::nullopt }; }
    static UpdateStage restarting() { return { Kind::Restarting, std::nullopt }; }

    // "ready", "downloading", "installing", "restarting".
    std::string_view name() const;
    // Only Ready is not busy.
    bool busy() const { return kind != Kind::Ready; }
    friend bool operator==(const UpdateStage&, const UpdateStage&) = default;
};

// The update state, one per process. `ui` and `version` each have their own mutex, held
// only to copy or replace the value. Whoever needs both takes `version` first, then `ui`
// (the title-bar push); no code takes them the other way round.
struct Pending {
    Locked<std::optional<UpdateStage>> ui; // written by set_update_ui only; never none again once set
    Locked<std::optional<std::string>> version; // newest version found that is newer than ours
    std::atomic<bool> installing { false };
};

// ---- versions -------------------------------------------------------------------------

// The update facility applies the same rule before the check sees an update.
using fw::is_newer;
using fw::next_version_part;
using fw::parse_version;
using fw::Version;
using fw::VersionPart;
using fw::VersionSplit;

// ---- checks and prompt (any thread unless noted) ---------------------------------------

// The update client from the configured settings; TOVRA_UPDATE_URL, when it parses as a
// URL, replaces the manifest URLs (logged) and must be https.
fw::Result<std::unique_ptr<fw::UpdateClient>> build_updater(const fw::AppHandle& app);
// One manifest check on the calling (plain) thread.
fw::Result<std::optional<fw::UpdateInfo>> check_for_update(const fw::AppHandle& app);
// Sleeps 20 s, then runs a pass every 6 h on the app's clock. Never returns.
[[noreturn]] void update_check_loop(fw::AppHandle app);
// One pass of the loop: check, announce, prompt.
void check_pass(const fw::AppHandle& app);
// The loop's schedule for a given number of passes (tests drive it on a fake clock).
void run_check_passes(const fw::AppHandle& app, std::size_t passes);

// The interface language code of the shell ("en" when no Shell is managed).
std::string_view current_language(const fw::AppHandle& app);
// The localised label of the update item for the newest version; none before one is known.
std::optional<std::string> update_menu_label(const fw::AppHandle& app, std::string_view lang);
// Sets the label of the update item in both menus; inserts the item with a separator
// below it at the top of each menu the first time only.
void show_update_menu_item(const fw::AppHandle& app, std::string label);
// "update-prompted" in the app's configuration directory.
std::optional<std::filesystem::path> prompt_marker_path(const fw::AppHandle& app);
// The answer of the update prompt, on the dialog's own thread.
void on_prompt_answer(const fw::AppHandle& app, const fw::DialogAnswer& answer);

// ---- install -----------------------------------------------------------------------------

// Starts the install thread unless an install is under way. Returns at once.
void start_install(const fw::AppHandle& app);
// Body of the install thread: apply, then restart, or fall back to the download page.
void install_thread(fw::AppHandle app);
// The arguments of the start that replaces the process after an install: "--in-tray" when
// the window sits hidden in the tray, so that it stays there; none otherwise, and the new
// start shows it. Main thread.
std::vector<std::string> restart_args(const fw::AppHandle& app);
// The end of an install that failed: logged, the stage back to ready, the download page opened.
void install_failed(const fw::AppHandle& app, std::string_view error);

struct DownloadProgress {
    fw::AppHandle app;
    uint64_t received_bytes = 0;
    std::optional<UpdateStage> last_reported;
};
// Adds one received piece; returns the stage to report when it differs from the last one.
std::optional<UpdateStage> progress_step(
    DownloadProgress& progress, std::size_t piece_len, std::optional<uint64_t> size);

enum class ApplyOutcome { Installed, NothingNewer };
fw::Result<ApplyOutcome> apply_update(const fw::AppHandle& app, DownloadProgress& progress);

// Stores the stage, logs a change of its name and pushes the title-bar state.
void set_update_ui(const fw::AppHandle& app, UpdateStage stage);

// Setup's update step: manage `Pending`, start the check thread.
void setup_updates(const fw::AppHandle& app);

// The page opened in the browser when an install fails.
std::string_view download_page_url();

} // namespace tovra::update
