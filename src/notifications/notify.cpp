#include "notifications/notify.h"

#include "framework/command_args.h"
#include "framework/log.h"
#include "framework/notifications.h"
#include "framework/runtime.h"
#include "notifications/notification_state.h"
#include "notifications/show.h"
#include "shell/i18n.h"
#include "shell/main_window.h"
#include "shell/policy.h"
#include "shell/shell.h"
#include "text/text.h"

#include <exception>
#include <memory>

namespace tovra {

namespace {

const fw::Json NULL_ANSWER = nullptr;

void answer(const fw::Invoke& invoke, std::optional<std::string> code)
{
    if (!invoke.resolver)
        return;
    if (code)
        invoke.resolver->reject(fw::Json(*code));
    else
        invoke.resolver->resolve(NULL_ANSWER);
}

// The shell's state and the notification state; none when either is missing, after the
// command was answered with the error.
std::optional<std::pair<std::shared_ptr<Shell>, std::shared_ptr<NotificationState>>> states(
    const fw::AppHandle& app, const fw::Invoke& invoke)
{
    auto shell = app->try_state<Shell>();
    auto state = app->try_state<NotificationState>();
    if (!shell || !state) {
        if (invoke.resolver)
            invoke.resolver->reject(fw::Json("the shell state is not available"));
        return std::nullopt;
    }
    return std::pair { std::move(shell), std::move(state) };
}

// The "tovra" / "another page" / "none" words of the origin refusal line.
std::string_view where(const std::optional<url::Url>& u, const url::Url& origin)
{
    if (!u)
        return "none";
    return same_origin(*u, origin) ? "tovra" : "another page";
}

struct NotifyArgs {
    std::string title, body;
    std::optional<std::string> path;
};

// Taken before any gate runs, so a malformed call is neither logged nor counted.
fw::Result<NotifyArgs> notify_args(const fw::Invoke& invoke)
{
    auto title = fw::string_arg(invoke, "title");
    if (!title)
        return title.error();
    auto body = fw::string_arg(invoke, "body");
    if (!body)
        return body.error();
    auto path = fw::optional_string_arg(invoke, "path");
    if (!path)
        return path.error();
    return NotifyArgs { std::move(*title), std::move(*body), std::move(*path) };
}

// Answers the page exactly once, also when the blocking task is dropped unrun (the
// runtime going away) or ends by an exception.
class ShowAnswer {
public:
    ShowAnswer(fw::Invoke invoke, std::size_t title_chars, std::size_t body_chars, std::string_view kind)
        : m_invoke(std::move(invoke))
        , m_title_chars(title_chars)
        , m_body_chars(body_chars)
        , m_kind(kind)
    { }
    ~ShowAnswer()
    {
        if (!m_done)
            failed("the show task was dropped before it ran");
    }
    void shown(std::optional<std::string_view> reason)
    {
        m_done = true;
        if (reason) {
            answer(m_invoke, std::string(*reason));
            return;
        }
        fw::log::info(LOG_TARGET, "notification shown: title {} chars, body {} chars, opens {}",
            m_title_chars, m_body_chars, m_kind);
        answer(m_invoke, std::nullopt);
    }
    void failed(std::string_view why)
    {
        m_done = true;
        fw::log::error(LOG_TARGET, "notification not shown: {}", why);
        answer(m_invoke, std::string("show_failed"));
    }

private:
    fw::Invoke m_invoke;
    std::size_t m_title_chars, m_body_chars;
    std::string_view m_kind;
    bool m_done = false;
};

} // namespace

std::variant<ShowRequest, ShowRequest::Refusal> ShowRequest::from_args(
    std::string_view title, std::string_view body, std::optional<std::string_view> path)
{
    auto clean_title = clean_text(title, TITLE_LIMIT);
    if (clean_title.empty())
        return Refusal::EmptyTitle;
    auto target = parse_route(path);
    if (!target)
        return Refusal::BadPath;
    return ShowRequest { std::move(*target), std::move(clean_title), clean_text(body, BODY_LIMIT) };
}

std::string refuse_notification(std::string_view code)
{
    fw::log::warn(LOG_TARGET, "notification refused: {}", code);
    return std::string(code);
}

void notify(const fw::AppHandle& app, const fw::Invoke& invoke)
{
    const auto& page = invoke.page;
    auto args = notify_args(invoke);
    if (!args) {
        if (invoke.resolver)
            invoke.resolver->reject(fw::Json(args.message()));
        return;
    }
    auto found = states(app, invoke);
    if (!found)
        return;
    const auto& [shell, state] = *found;

    if (!invoke.webview || invoke.webview->label() != CONTENT_WEBVIEW)
        return answer(invoke, refuse_notification("not_content"));

    RateDecision decision;
    {
        std::lock_guard lock(state->notify_limiter.lock);
        decision = state->notify_limiter.value.check(app->clock().now());
    }
    if (decision == RateDecision::RefuseAndLog)
        fw::log::warn(LOG_TARGET,
            "notification refused: rate_limited (more than {} calls in {} s; logged once a minute)", 6, 60);
    if (decision != RateDecision::Allow)
        return answer(invoke, std::string("rate_limited"));

    auto last = shell->last_load.get();
    if (!page_on_origin(page, last, shell->origin)) {
        fw::log::warn(LOG_TARGET,
            "notification refused: not_tovra_origin (page now: {}; last finished load: {})",
            where(page, shell->origin), where(last, shell->origin));
        return answer(invoke, std::string("not_tovra_origin"));
    }

    auto parsed = ShowRequest::from_args(
        args->title, args->body, args->path ? std::optional<std::string_view>(*args->path) : std::nullopt);
    if (auto* refusal = std::get_if<ShowRequest::Refusal>(&parsed))
        return answer(invoke,
            refuse_notification(*refusal == ShowRequest::Refusal::EmptyTitle ? "empty_title" : "bad_path"));
    auto request = std::get<ShowRequest>(std::move(parsed));

    if (!route_url(request.target, shell->origin))
        return answer(invoke, refuse_notification("bad_path"));

    std::string open_label(menu_labels(shell->page.get().lang).open);

    auto done = std::make_shared<ShowAnswer>(invoke, text::char_count(request.title),
        text::char_count(request.body), route_kind_name(request.target));
    // The task worker goes back to its pool now; the blocking task answers the page.
    fw::spawn_blocking([app, request = std::move(request), open_label = std::move(open_label), done] {
        try {
            done->shown(show_notification(app, request, open_label));
        } catch (const std::exception& e) {
            done->failed(e.what());
        } catch (...) {
            done->failed("the show task ended abnormally");
        }
    });
}

std::size_t close_all_delivered(const fw::AppHandle& app)
{
    if (in_app_bundle(app))
        if (auto centre = app->facility<fw::NotificationCenter>())
            centre->remove_all_delivered();
    return 0;
}

void clear_notifications(const fw::AppHandle& app, const fw::Invoke& invoke)
{
    const auto& page = invoke.page;
    auto found = states(app, invoke);
    if (!found)
        return;
    const auto& [shell, state] = *found;
    if (!invoke.webview || invoke.webview->label() != CONTENT_WEBVIEW) {
        fw::log::warn(LOG_TARGET, "notifications not cleared: not_content");
        return answer(invoke, std::string("not_content"));
    }
    {
        std::lock_guard lock(state->clear_limiter.lock);
        auto decision = state->clear_limiter.value.check(app->clock().now());
        if (decision == RateDecision::RefuseAndLog)
            fw::log::warn(LOG_TARGET, "notifications not cleared: rate_limited (logged once a minute)");
        if (decision != RateDecision::Allow)
            return answer(invoke, std::string("rate_limited"));
    }

    auto last = shell->last_load.get();
    if (!page_on_origin(page, last, shell->origin)) {
        fw::log::warn(LOG_TARGET, "notifications not cleared: not_tovra_origin");
        return answer(invoke, std::string("not_tovra_origin"));
    }

    std::size_t forgotten = 0;
    ClickSave save;
    {
        std::lock_guard lock(state->clicks.lock);
        auto& map = state->clicks.value;
        forgotten = map.pending.size();
        map.pending.clear();
        map.evicted.clear();
        save = click_snapshot(map);
    }
    save_click_map_later(state, std::move(save));

    // Closing is best effort: a task that fails or never runs counts as 0 closed.
    struct Finish {
        fw::Invoke invoke;
        std::size_t forgotten = 0;
        std::size_t closed = 0;
        ~Finish()
        {
            fw::log::info(
                LOG_TARGET, "notifications cleared: {} closed, {} click(s) forgotten", closed, forgotten);
            answer(invoke, std::nullopt);
        }
    };
    auto finish = std::make_shared<Finish>();
    finish->invoke = invoke;
    finish->forgotten = forgotten;
    fw::spawn_blocking([app, finish] {
        try {
            finish->closed = close_all_delivered(app);
        } catch (...) {
            finish->closed = 0;
        }
    });
}

void spawn_notify(const fw::AppHandle& app, fw::Invoke invoke)
{
    fw::spawn_task([app, invoke = std::move(invoke)] { notify(app, invoke); });
}

void spawn_clear_notifications(const fw::AppHandle& app, fw::Invoke invoke)
{
    fw::spawn_task([app, invoke = std::move(invoke)] { clear_notifications(app, invoke); });
}

} // namespace tovra
