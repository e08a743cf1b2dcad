#include "app/run.h"

#include "app/commands.h"
#include "app/menus.h"
#include "app/setup.h"
#include "config/context.h"
#include "config/local_assets.h"
#include "framework/app.h"
#include "shell/i18n.h"
#include "shell/main_window.h"
#include "shell/shell.h"
#include "text/text.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

namespace tovra {

namespace {

// Characters that would hide or garble the value in a one-line message.
bool needs_escape(char32_t cp)
{
    return text::is_control(cp) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F)
        || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

// The value in double quotes with backslash escapes, as the messages show it.
std::string quoted(std::string_view value)
{
    std::string out = "\"";
    text::append_escaped(
        out, value, { .quoted = true, .hidden = needs_escape, .byte_case = text::HexCase::Lower });
    out += '"';
    return out;
}

[[noreturn]] void die(const std::string& message, int status)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(status);
}

// The process's fixed failure status for a start-up that cannot go on.
constexpr int FATAL_STATUS = 101;

struct ContextJob {
    std::function<fw::Result<fw::Context>()> build;
    std::optional<fw::Context> context;
};

void* build_context_thread(void* p)
{
    auto* job = static_cast<ContextJob*>(p);
    // A failure, or an exception thrown on the way (this is the thread's edge), is reported
    // by the waiting thread.
    try {
        if (auto context = job->build())
            job->context.emplace(std::move(context).value());
    } catch (...) { }
    return nullptr;
}

} // namespace

fw::Context build_context_on_thread(std::function<fw::Result<fw::Context>()> build)
{
    ContextJob job { std::move(build), std::nullopt };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread;
    if (pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES) != 0
        || pthread_create(&thread, &attr, build_context_thread, &job) != 0) {
        pthread_attr_destroy(&attr);
        die("unable to create thread with 8MiB stack", FATAL_STATUS);
    }
    pthread_attr_destroy(&attr);
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (!job.context)
        die("failed to create the application context", FATAL_STATUS);
    return std::move(*job.context);
}

std::string_view default_origin()
{
    return TOVRA_DEFAULT_ORIGIN;
}

fw::Result<url::Url> parse_origin(std::optional<std::string_view> value)
{
    std::string_view candidate = default_origin();
    if (value) {
        auto trimmed = text::trim_white_space(*value);
        if (!trimmed.empty())
            candidate = trimmed;
    }

    auto parsed = url::Url::parse(candidate);
    if (!parsed)
        return fw::fail(fmt::format("TOVRA_URL {} is not a URL: {}", quoted(candidate), parsed.error()));
    const url::Url& u = parsed.value();

    const std::string host = u.hostname();
    const bool local_host = host == "localhost" || host == "127.0.0.1";
    // The scheme comes first: it decides the message even when the rest is wrong too.
    if (!(u.scheme() == "https" || (u.scheme() == "http" && local_host)))
        return fw::fail(
            fmt::format("TOVRA_URL {} must be https (http only on localhost)", quoted(candidate)));
    if (!u.has_host() || host.empty() || !u.username().empty() || !u.password().empty())
        return fw::fail(fmt::format("TOVRA_URL {} must be a plain origin", quoted(candidate)));

    auto origin = url::Url::parse(u.origin().serialize());
    if (!origin)
        return fw::fail(fmt::format("TOVRA_URL {}: {}", quoted(candidate), origin.error()));
    return std::move(origin).value();
}

fw::Result<url::Url> choose_origin(std::optional<std::string_view> env_value, std::string& err)
{
    if (env_value && !text::is_valid_utf8(*env_value))
        env_value.reset();
    auto origin = parse_origin(env_value);
    if (origin)
        return origin;
    err += origin.message();
    err += "; using ";
    err += default_origin();
    err += "\n";
    auto fallback = parse_origin(std::nullopt);
    if (!fallback)
        return fw::fail("the default origin is valid: " + fallback.message());
    return fallback;
}

bool in_tray_flag(const std::vector<std::string>& args)
{
    return std::find(args.begin(), args.end(), IN_TRAY_ARG) != args.end();
}

fw::Builder shell_builder(std::vector<std::string> args, std::shared_ptr<Shell> shell)
{
    fw::Builder builder(std::move(args));
    builder.single_instance(on_second_instance)
        .log()
        .facility("opener")
        .facility("deep-link")
        .facility("updater")
        .facility("dialog")
        .facility("login-item")
        .window_state(".window-state.json");
    builder.manage<Shell>(shell)
        .invoke_handler(handle_invoke)
        .on_menu_event(handle_menu_event)
        .setup([shell](const fw::AppHandle& app) { return setup_shell(app, shell); });
    return builder;
}

void run(std::vector<std::string> args, const fw::CreateApp& backend)
{
    std::string err;
    const char* env = std::getenv("TOVRA_URL");
    auto origin = choose_origin(env ? std::optional<std::string_view>(env) : std::nullopt, err);
    if (!err.empty()) {
        std::fputs(err.c_str(), stderr);
        std::fflush(stderr);
    }
    if (!origin)
        die(origin.message(), FATAL_STATUS);

    const bool in_tray = in_tray_flag(args);
    auto shell = std::make_shared<Shell>(std::move(origin).value(), in_tray);
    auto builder = shell_builder(std::move(args), shell);
    shell.reset();

    auto context = build_context_on_thread(
        [assets = std::make_shared<LocalAssets>()]() mutable { return build_context(std::move(*assets)); });

    auto app = std::move(builder).build(backend, std::move(context));
    if (!app)
        die("error while building the Tovra desktop app: " + app.message(), FATAL_STATUS);
    fw::run(app.value(), handle_run_event);
}

int program_main(int argc, char** argv, const fw::CreateApp& backend)
{
    run(std::vector<std::string>(argv, argv + argc), backend);
}

} // namespace tovra
