// The page commands `notify` and `clear_notifications`, and the validation of what the
// page asks to show.
#pragma once

#include "framework/app.h"
#include "shell/routes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tovra {

inline constexpr std::size_t TITLE_LIMIT = 80;
inline constexpr std::size_t BODY_LIMIT = 240;

// A notification the page may show: cleaned texts and a known route.
struct ShowRequest {
    Route target;
    std::string title; // 1 to 80 characters
    std::string body; // 0 to 240 characters

    enum class Refusal { EmptyTitle, BadPath };
    // The title is looked at first: an empty title wins over a bad path.
    static std::variant<ShowRequest, Refusal> from_args(
        std::string_view title, std::string_view body, std::optional<std::string_view> path);
};

// Drops format characters, turns controls and line/paragraph separators into spaces, trims
// white space, keeps at most `limit` characters and trims the end again. Bytes that are not
// UTF-8 become U+FFFD, one for each error (text/text.h).
std::string clean_text(std::string_view text, std::size_t limit);

// Logs "notification refused: {code}" and returns the code.
std::string refuse_notification(std::string_view code);

// Body of the blocking task of `clear_notifications`: withdraws what this app delivered.
// The number closed is not known on this platform: always 0.
std::size_t close_all_delivered(const fw::AppHandle&);

// Start the command as a task of the async runtime and return at once; the page gets its
// answer through the invoke's resolver: null, or a reason code as the error. The page now
// shown is the document that sent the command (Invoke::page): a document the webview has
// since left, or is leaving, is not the origin's because the webview is on its way there.
void spawn_notify(const fw::AppHandle&, fw::Invoke);
void spawn_clear_notifications(const fw::AppHandle&, fw::Invoke);

// The command bodies (task side). Exposed for tests.
void notify(const fw::AppHandle&, const fw::Invoke&);
void clear_notifications(const fw::AppHandle&, const fw::Invoke&);

} // namespace tovra
