// Turning one validated notification into a native one: through the notification centre
// with a click id when the app runs installed, else through the plain desktop library.
#pragma once

#include "framework/app.h"
#include "framework/result.h"
#include "notifications/notify.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

inline constexpr std::string_view NOTIFY_IMP_TARGET = "tovra_desktop_lib::notifications::imp";
inline constexpr std::string_view CLICK_ID_ALPHABET
    = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr auto AUTHORIZATION_DEADLINE = std::chrono::seconds(60);
inline constexpr auto DELIVERY_DEADLINE = std::chrono::seconds(5);

// True when the app runs as the installed desktop application (the only case in which the
// desktop routes clicks back to it). Asked anew on every call, so that a desktop entry
// installed or removed while the app runs counts from the next notification on: a check of
// the entry's file in the XDG data dirs and, only when it is there, one question to the
// session bus. Blocking: never on the main thread after start-up.
bool in_app_bundle(const fw::AppHandle&);

// Maps random bytes to a click id, dropping bytes that would favour part of the alphabet.
// Consumes from `bytes` as needed; nullopt when they run out before 16 characters.
std::optional<std::string> click_id_from_bytes(std::span<const uint8_t>& bytes);
// A click id from the system random source, or the source's error text.
fw::Result<std::string> random_click_id();

// Blocking: runs on a blocking task. nullopt when handed to the desktop, else "show_failed"
// (the cause is logged here).
std::optional<std::string_view> show_notification(
    const fw::AppHandle&, const ShowRequest&, const std::string& open_label);

// Withdraws delivered notifications by click id, now (blocking-task side).
void remove_delivered(const fw::AppHandle&, const std::vector<std::string>& ids);
// The same in the background; returns at once and starts nothing for an empty list.
void remove_delivered_later(const fw::AppHandle&, std::vector<std::string> ids);

} // namespace tovra
