// The page commands shell_page, app_menu and update_apply, the colour rule, and the
// title-bar state push.
#include "app/commands.h"
#include "app/titlebar.h"
#include "shell/i18n.h"
#include "support/shell_app.h"
#include "update/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tovra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tovra::testing::ShellApp;
using tovra::testing::ShellAppOptions;

// ---- the colour rule ------------------------------------------------------------------

TEST(PageBackground, Table)
{
    // Each case pairs page text with the colour it must give or nullopt for a refusal. Short hex
    // doubles each digit ("#abc": a→aa=170, b→bb=187, c→cc=204). Surrounding whitespace is
    // trimmed, including a no-break space and a line separator. A "+" may lead a hex pair ("+f"
    // gives 15). Alpha must reach at least 1 (1e0, 2 and inf pass; 0.98, NaN and a percentage
    // fail). rgb and rgba each take three or four arguments. Function names are lower-case only,
    // with no space before "(". Channels are integers up to 255.
    const std::vector<std::pair<std::string, std::optional<Rgb>>> cases = {
        { "#abc", Rgb { 170, 187, 204 } },
        { "  #ABCDEF\t", Rgb { 171, 205, 239 } },
        { "\u00a0#0c1018\u2028", Rgb { 12, 16, 24 } },
        { "#+f+f+f", Rgb { 15, 15, 15 } },
        { "#f6F8fC", Rgb { 246, 248, 252 } },
        { "#12345", std::nullopt },
        { "#1234567", std::nullopt },
        { "#ggg", std::nullopt },
        { "#", std::nullopt },
        { "#f+f+f+", std::nullopt }, // "+" only first in a pair
        { "#++f", std::nullopt },
        { "#-1-1-1", std::nullopt },
        { "#\xc3\xa9\xc3\xa9\xc3\xa9", std::nullopt }, // a non-ASCII letter
        { "#ab\xc3\xa9", std::nullopt },
        { "transparent", std::nullopt },
        { "", std::nullopt },
        { "rgb(12, 16, 24)", Rgb { 12, 16, 24 } },
        { "rgba(12, 16, 24, 1)", Rgb { 12, 16, 24 } },
        { "rgba(12,16,24,1.0)", Rgb { 12, 16, 24 } },
        { "rgba(12, 16, 24, 1e0)", Rgb { 12, 16, 24 } },
        { "rgba(12, 16, 24, 2)", Rgb { 12, 16, 24 } },
        { "rgba(12, 16, 24, inf)", Rgb { 12, 16, 24 } },
        { "rgba(12, 16, 24, 0.98)", std::nullopt },
        { "rgba(12, 16, 24, NaN)", std::nullopt },
        { "rgba(12, 16, 24, 100%)", std::nullopt },
        { "rgba(12, 16, 24, )", std::nullopt },
        { "rgb(12, 16, 24, 1)", Rgb { 12, 16, 24 } },
        { "rgba(12, 16, 24)", Rgb { 12, 16, 24 } },
        { "rgb(256, 0, 0)", std::nullopt },
        { "RGB(1, 2, 3)", std::nullopt },
        { "rgb (1, 2, 3)", std::nullopt },
        { "rgb(1 2 3)", std::nullopt },
        { "rgb(+1, 2, 3)", Rgb { 1, 2, 3 } },
        { "rgb(+, 2, 3)", std::nullopt },
        { "rgb(-1, 2, 3)", std::nullopt },
        { "rgb(1.5, 2, 3)", std::nullopt },
        { "rgb(10%, 2, 3)", std::nullopt },
        { "rgb(1, 2)", std::nullopt },
        { "rgb(1, 2, 3, 1, 1)", std::nullopt },
        { "rgb(1, 2, 3", std::nullopt },
        { "rgb(1, 2, 3) ", Rgb { 1, 2, 3 } },
        { "rgb(1, 2, 3)x", std::nullopt },
        { "rgb( 001 ,\t2 , 3 )", Rgb { 1, 2, 3 } },
        { "hsl(0, 0%, 0%)", std::nullopt },
    };
    // Streams the input text into the failure message, so a failing case names itself.
    for (const auto& [text, want] : cases)
        EXPECT_EQ(parse_page_background(text), want) << '"' << text << '"';
}

// ---- the title-bar script ---------------------------------------------------------------

TEST(TitlebarScript, ExactText)
{
    using update::UpdateStage;
    // The prefix shared by every English script: the window.__titlebar guard opens a block that
    // each expected string closes with " }".
    const std::string head_en
        = "if (window.__titlebar) { __titlebar.maximized(false); __titlebar.lang(\"en\");";
    // With no colour the theme call is left out entirely. With no update, update(null) is still
    // sent, behind its own existence check.
    EXPECT_EQ(titlebar_script(false, "en", std::nullopt, std::nullopt),
        head_en + " if (__titlebar.update) __titlebar.update(null); }");

    // A German script: the second theme argument is true because rgb(12, 16, 24) counts as dark.
    // The ready stage shows an action label with busy false and no progress.
    EXPECT_EQ(
        titlebar_script(true, "de", Rgb { 12, 16, 24 }, TitlebarUpdate { "0.13.0", UpdateStage::ready() }),
        "if (window.__titlebar) { __titlebar.maximized(true); __titlebar.lang(\"de\");"
        " __titlebar.theme('rgb(12, 16, 24)', true);"
        " if (__titlebar.update) __titlebar.update({ stage: \"ready\", text: \"Auf 0.13.0 aktualisieren\","
        " hint: \"Eine neue Version von Tovra ist verfügbar (0.13.0).\", progress: null, busy: false }); }");

    // A light colour gives false for darkness. A known percentage fills both the text
    // ("Downloading 42%") and progress.
    EXPECT_EQ(titlebar_script(false, "en", Rgb { 246, 248, 252 },
                  TitlebarUpdate { "0.13.0", UpdateStage::downloading(42) }),
        head_en
            + " __titlebar.theme('rgb(246, 248, 252)', false);"
              " if (__titlebar.update) __titlebar.update({ stage: \"downloading\", text: \"Downloading 42%\","
              " hint: \"A new version of Tovra is available (0.13.0).\", progress: 42, busy: true }); }");

    // Downloading with no percentage drops the number from the text and sends progress as null,
    // while busy stays true.
    EXPECT_EQ(
        titlebar_script(false, "en", std::nullopt, TitlebarUpdate { "0.13.0", UpdateStage::downloading() }),
        head_en
            + " if (__titlebar.update) __titlebar.update({ stage: \"downloading\", text: \"Downloading\","
              " hint: \"A new version of Tovra is available (0.13.0).\", progress: null, busy: true }); }");

    // French texts, and restarting counts as busy with no progress.
    EXPECT_EQ(
        titlebar_script(false, "fr", std::nullopt, TitlebarUpdate { "1.0.0", UpdateStage::restarting() }),
        "if (window.__titlebar) { __titlebar.maximized(false); __titlebar.lang(\"fr\");"
        " if (__titlebar.update) __titlebar.update({ stage: \"restarting\", text: \"Redémarrage\","
        " hint: \"Une nouvelle version de Tovra est disponible (1.0.0).\", progress: null, busy: true }); }");

    // JSON literals: a quote or a line break in a version can't break out of the string.
    auto odd = titlebar_script(
        false, "en", std::nullopt, TitlebarUpdate { "1\"); alert(1); (\"\n", UpdateStage::installing() });
    // The version is written as a JSON string literal, so its quote becomes \" and its line feed
    // becomes \n. The injected text stays inside the hint string.
    EXPECT_THAT(odd,
        ::testing::HasSubstr("hint: \"A new version of Tovra is available (1\\\"); alert(1); (\\\"\\n).\""));
    // The installing stage still gets its own label when the version text is hostile.
    EXPECT_THAT(odd, ::testing::HasSubstr("text: \"Installing\""));
}

// The shared check between is_dark and the theme flag written into the script.
TEST(TitlebarScript, LuminanceEdge)
{
    // Grey 128 is light and grey 127 is dark, so the cut lies between those two luminance values.
    EXPECT_FALSE(is_dark(Rgb { 128, 128, 128 }));
    EXPECT_TRUE(is_dark(Rgb { 127, 127, 127 }));
    // Magenta averages 170 over its channels yet is dark, and green averages 85 yet is light. The
    // rule is therefore not a plain channel mean.
    EXPECT_TRUE(is_dark(Rgb { 255, 0, 255 })); // 72.6
    EXPECT_FALSE(is_dark(Rgb { 0, 255, 0 })); // 182.4
    // The script's darkness flag agrees with is_dark on both sides of the cut.
    EXPECT_THAT(titlebar_script(false, "en", Rgb { 128, 128, 128 }, std::nullopt),
        ::testing::HasSubstr(" __titlebar.theme('rgb(128, 128, 128)', false);"));
    EXPECT_THAT(titlebar_script(false, "en", Rgb { 127, 127, 127 }, std::nullopt),
        ::testing::HasSubstr(" __titlebar.theme('rgb(127, 127, 127)', true);"));
}

// ---- shell_page -----------------------------------------------------------------------

TEST(ShellPage, OnlyTheContentReportsItsPage)
{
    // ShellApp builds the app, and start() runs its setup. Later tests show that setup manages the
    // menus and sets a first window background.
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    auto titlebar = t.add_titlebar();
    // A snapshot of the page state, so the refusal can be shown to change nothing.
    auto before = t.shell->page.get();

    // The access table refuses the title bar first; the handler's own gate stands behind it.
    EXPECT_EQ(t.app->invoke("titlebar", "shell_page", { { "bg", "#000000" } })->rejected(),
        fw::Json("Command shell_page not allowed by ACL"));
    // call_past_access_table skips the access table and reaches the handler. The handler then
    // refuses any caller other than the content by its own text.
    auto r = t.call_past_access_table(titlebar, "shell_page", { { "bg", "#000000" }, { "lang", "de" } });
    EXPECT_EQ(r->rejected(), fw::Json("only the content reports its page"));
    EXPECT_EQ(t.shell->page.get().background, before.background);
    EXPECT_EQ(t.shell->page.get().lang, before.lang);
    // A refused report pushes no script to the title bar and logs nothing.
    EXPECT_THAT(titlebar->evaluations(), IsEmpty());
    EXPECT_THAT(t.logs.records(), IsEmpty());

    // A malformed argument is the framework's error, whoever sends it.
    for (auto& from : { std::shared_ptr<fw::Webview>(titlebar), std::shared_ptr<fw::Webview>(t.content()) }) {
        auto bad = t.call_past_access_table(from, "shell_page", { { "bg", 12 } });
        ASSERT_TRUE(bad->rejected());
        EXPECT_NE(*bad->rejected(), fw::Json("only the content reports its page"));
        auto bad_lang = t.call_past_access_table(from, "shell_page", { { "lang", fw::Json::array() } });
        ASSERT_TRUE(bad_lang->rejected());
        EXPECT_NE(*bad_lang->rejected(), fw::Json("only the content reports its page"));
    }
    // The content, going through the access table, also gets a type error rather than a gate
    // refusal.
    auto bad = t.app->invoke("content", "shell_page", { { "bg", 12 } });
    ASSERT_TRUE(bad->rejected());
    EXPECT_NE(*bad->rejected(), fw::Json("only the content reports its page"));
    EXPECT_EQ(t.shell->page.get().background, before.background);
}

TEST(ShellPage, BackgroundColoursTheWindowAndIsPushedOnce)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    auto titlebar = t.add_titlebar();

    // Through the access table, as the page would.
    auto r = t.app->invoke("content", "shell_page", { { "bg", "rgb(12, 16, 24)" }, { "lang", nullptr } });
    EXPECT_EQ(r->resolved(), fw::Json(nullptr));
    EXPECT_EQ(t.shell->page.get().background, (Rgb { 12, 16, 24 }));
    // The window takes the colour fully opaque (alpha 255).
    EXPECT_EQ(t.window()->background(), (fw::Rgba { 12, 16, 24, 255 }));
    EXPECT_THAT(t.logs.messages(), ElementsAre("titlebar takes the page's background rgb(12, 16, 24)"));
    EXPECT_THAT(titlebar->evaluations(),
        ElementsAre(
            "if (window.__titlebar) { __titlebar.maximized(false); __titlebar.lang(\"en\");"
            " __titlebar.theme('rgb(12, 16, 24)', true); if (__titlebar.update) __titlebar.update(null); }"));

    // The same report again: nothing logged, nothing pushed.
    t.logs.clear();
    // "#0c1018" parses to the same Rgb as rgb(12, 16, 24), and en-GB reduces to the current "en".
    // The report is unchanged, so neither a log line nor a second push follows.
    EXPECT_EQ(
        t.app->invoke("content", "shell_page", { { "bg", "#0c1018" }, { "lang", "en-GB" } })->resolved(),
        fw::Json(nullptr));
    EXPECT_THAT(t.logs.records(), IsEmpty());
    EXPECT_EQ(titlebar->evaluations().size(), 1u);
    // One colour call comes from setup and one from the first report. The repeated report does not
    // set the window again.
    EXPECT_EQ(t.window()->count("set_background_color"), 2); // setup's, then the page's
}

TEST(ShellPage, ARefusedBackgroundKeepsTheLastOneAndIsLoggedShort)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    // Seeds a known white so the refused value can be shown not to replace it.
    t.app->invoke("content", "shell_page", { { "bg", "#ffffff" } });
    t.logs.clear();

    // 200 characters with two leading spaces. The logged text keeps those spaces, so it is cut
    // before any trimming: 2 spaces + 58 x's = 60 characters.
    std::string long_bg = "  " + std::string(100, 'x') + std::string(98, 'y');
    auto r = t.app->invoke("content", "shell_page", { { "bg", long_bg }, { "lang", "fr" } });
    // A refused colour is a warning in the log, while the command itself still resolves.
    EXPECT_EQ(r->resolved(), fw::Json(nullptr)); // never an error to the page
    EXPECT_EQ(t.shell->page.get().background, (Rgb { 255, 255, 255 }));
    EXPECT_EQ(t.shell->page.get().lang, "fr"); // the rest of the report still applies
    auto warnings = t.logs.matching("page background refused");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, fw::log::Level::Warn);
    EXPECT_EQ(warnings[0].message, "page background refused: " + long_bg.substr(0, 60));

    // Characters, not bytes: a multi-byte text is cut at 60 characters.
    t.logs.clear();
    // 70 copies of a two-byte character. A 60-character cut is 120 bytes, and never splits a
    // character.
    std::string wide;
    for (int i = 0; i < 70; ++i)
        wide += "\xc3\xa9";
    t.app->invoke("content", "shell_page", { { "bg", wide } });
    ASSERT_EQ(t.logs.records().size(), 1u);
    EXPECT_EQ(t.logs.records()[0].message, "page background refused: " + wide.substr(0, 120));
}

TEST(ShellPage, PageTextReachesTheLogEscaped)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());

    // A forged line: NUL, a line feed, a terminal escape, NEL and a line separator.
    std::string bg
        = std::string("\0", 1) + "\n[2026-01-01][00:00:00][x][ERROR] \x1b[31mred\xc2\x85\xe2\x80\xa8";
    t.app->invoke("content", "shell_page", { { "bg", bg }, { "lang", "de\n" } });
    auto warnings = t.logs.matching("page background refused");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message,
        "page background refused: \\u{0}\\n[2026-01-01][00:00:00][x][ERROR] \\u{1b}[31mred\\u{85}\\u{2028}");
    auto line = fw::log::format_line(warnings[0].level, warnings[0].target, warnings[0].message);
    // The count 4 is needed because the literal starts with a NUL, which would otherwise end the
    // set. The final formatted line must contain none of these bytes.
    EXPECT_EQ(line.find_first_of(std::string("\0\n\r\x1b", 4)), std::string::npos) << line;

    // The cut counts the page's characters, before they are escaped: 70 line feeds give 60.
    t.logs.clear();
    // 70 line feeds are cut to 60 first and then escaped to two characters each. The message tail
    // is 120 characters, not 60 escapes' worth of bytes.
    t.app->invoke("content", "shell_page", { { "bg", std::string(70, '\n') } });
    std::string sixty;
    for (int i = 0; i < 60; ++i)
        sixty += "\\n";
    EXPECT_THAT(t.logs.messages(), ElementsAre("page background refused: " + sixty));
}

TEST(ShellPage, LanguageChangeRelabelsBothMenusAndIsRemembered)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    auto titlebar = t.add_titlebar();

    // A region subtag is dropped: pt-BR is stored as "pt", written to the language file and used
    // to relabel the menus.
    auto r = t.app->invoke("content", "shell_page", { { "lang", "pt-BR" } });
    EXPECT_EQ(r->resolved(), fw::Json(nullptr));
    EXPECT_EQ(t.shell->page.get().lang, "pt");
    EXPECT_THAT(t.logs.messages(), ElementsAre("menus follow the app's language: pt"));
    EXPECT_EQ(t.read_language_file(), "pt");
    // describe lists each entry as id:label, with "-" for separators, "[ ]" for an unchecked check
    // item and "(disabled)" for a disabled one.
    EXPECT_THAT(t.app_menu()->describe(),
        ElementsAre("[ ] open-at-login:Abrir ao iniciar sessão", "reload:Recarregar", "-",
            "quit:Sair do Tovra", "-", "version:Versão 0.12.5 (disabled)"));
    EXPECT_THAT(t.tray_menu()->describe(),
        ElementsAre("open:Abrir o Tovra", "-", "[ ] open-at-login:Abrir ao iniciar sessão", "-",
            "quit:Sair do Tovra"));
    // No newer version known: the update item stays out of both menus.
    EXPECT_EQ(t.app->try_state<Menus>()->update_shown.load(), false);
    // The language change reaches the title bar as a single script carrying the new lang.
    ASSERT_EQ(titlebar->evaluations().size(), 1u);
    EXPECT_THAT(titlebar->evaluations()[0], ::testing::HasSubstr("__titlebar.lang(\"pt\");"));

    // Unsupported or empty: nothing changes, nothing is logged or written.
    t.logs.clear();
    // An unsupported tag and an empty string both resolve without error. They leave the language,
    // the log, the file and the title bar untouched.
    for (const char* lang : { "zh-CN", "" }) {
        EXPECT_EQ(
            t.app->invoke("content", "shell_page", { { "lang", lang } })->resolved(), fw::Json(nullptr));
    }
    EXPECT_EQ(t.shell->page.get().lang, "pt");
    EXPECT_THAT(t.logs.records(), IsEmpty());
    EXPECT_EQ(titlebar->evaluations().size(), 1u);
}

TEST(ShellPage, WithoutATrayOnlyTheAppMenuFollows)
{
    ShellAppOptions options;
    // The harness can start without a tray. The TrayMenu state is then absent instead of empty.
    options.tray_works = false;
    ShellApp t(options);
    ASSERT_TRUE(t.start().ok());
    EXPECT_EQ(t.app->try_state<TrayMenu>(), nullptr);
    // Relabelling and saving still run for the app menu alone when there is no tray.
    EXPECT_EQ(t.app->invoke("content", "shell_page", { { "lang", "de" } })->resolved(), fw::Json(nullptr));
    EXPECT_THAT(t.app_menu()->describe(),
        ElementsAre("[ ] open-at-login:Beim Anmelden öffnen", "reload:Neu laden", "-", "quit:Tovra beenden",
            "-", "version:Version 0.12.5 (disabled)"));
    EXPECT_EQ(t.read_language_file(), "de");
}

TEST(ShellPage, AFailingRelabelOrFileStillSwitchesTheLanguage)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    // Every menu item's setters now fail with "menu gone".
    for (auto& item : t.menus->items())
        item->fail_setters("menu gone");
    // The configuration "directory" is a file: the language can't be remembered.
    std::filesystem::remove_all(t.config_dir());
    // Removing the directory and writing a file in its place makes saving the language fail.
    std::ofstream(t.config_dir()) << "not a directory";
    auto r = t.app->invoke("content", "shell_page", { { "lang", "it" } });
    EXPECT_EQ(r->resolved(), fw::Json(nullptr));
    EXPECT_EQ(t.shell->page.get().lang, "it");
    // Each of the seven items (app menu and tray) that keeps its label says so.
    auto msgs = t.logs.messages();
    // One switch message, then seven relabel failures, then one save failure, nine in all. The
    // earlier listings show four labelled app-menu entries and three tray entries. Neither failure
    // stops the switch.
    ASSERT_EQ(msgs.size(), 9u);
    EXPECT_EQ(msgs[0], "menus follow the app's language: it");
    for (std::size_t i = 1; i < 8; ++i)
        EXPECT_EQ(msgs[i], "a menu item was not relabelled: menu gone");
    EXPECT_THAT(msgs[8], ::testing::StartsWith("could not remember the language: "));
}

TEST(ShellPage, TheUpdateItemFollowsTheLanguageOnceAVersionIsKnown)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    auto pending = t.app->try_state<update::Pending>();
    ASSERT_TRUE(pending);
    // Setting a pending version is what lets the update item appear.
    pending->version.set(std::string("0.13.0"));
    t.app->invoke("content", "shell_page", { { "lang", "es" } });
    // drain runs queued work, so the update item's relabel has finished before its text is read.
    t.app->drain();
    auto menus = t.app->try_state<Menus>();
    // The update item is a test fake, and the cast gives access to its current text.
    auto item = std::dynamic_pointer_cast<fw::testing::MenuItemFake>(menus->update);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text(), "Actualizar Tovra (0.13.0)");
}

// ---- malformed arguments ------------------------------------------------------------------

TEST(PageCommands, MalformedArgumentsAreTheFrameworksErrorWhoeverSendsThem)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    auto titlebar = t.add_titlebar();
    ASSERT_TRUE(t.window()->show().ok());
    auto before = t.shell->page.get();
    t.logs.clear();

    // Each case holds a command, its arguments and the exact framework error expected.
    struct Case {
        const char* command;
        fw::Json args;
        const char* error;
    };
    const Case cases[] = {
        { "shell_page", fw::Json { { "bg", 12 } },
            "invalid args for command shell_page: `bg` must be a string or null" },
        // A good background does not apply when another argument is malformed.
        { "shell_page", fw::Json { { "bg", "#000" }, { "lang", fw::Json::array() } },
            "invalid args for command shell_page: `lang` must be a string or null" },
        { "shell_page", fw::Json { { "lang", false } },
            "invalid args for command shell_page: `lang` must be a string or null" },
        { "shell_page", fw::Json::array(), "invalid args for command shell_page: expected an object" },
        { "app_menu", fw::Json::object(), "invalid args for command app_menu: `x` is missing" },
        { "app_menu", fw::Json { { "x", 1 } }, "invalid args for command app_menu: `y` is missing" },
        { "app_menu", fw::Json { { "x", "1" }, { "y", 2 } },
            "invalid args for command app_menu: `x` must be a number" },
        { "app_menu", fw::Json { { "x", 1 }, { "y", nullptr } },
            "invalid args for command app_menu: `y` must be a number" },
        { "app_menu", fw::Json("x"), "invalid args for command app_menu: expected an object" },
    };
    for (const auto& c : cases) {
        // Picks the webview the access table admits for each command: the content for shell_page,
        // the title bar for app_menu.
        const std::string own = std::string_view(c.command) == "shell_page" ? "content" : "titlebar";
        // As the page sends it, through the access table.
        EXPECT_EQ(t.app->invoke(own, c.command, c.args)->rejected(), fw::Json(c.error))
            << c.command << ' ' << c.args;
        // And straight to the handler from either webview: the arguments come before the caller.
        for (auto& from :
            { std::shared_ptr<fw::Webview>(titlebar), std::shared_ptr<fw::Webview>(t.content()) }) {
            auto resolver = std::make_shared<fw::testing::TestResolver>();
            // handle_invoke returns true when it takes the command. The resolver receives the same
            // argument error whichever webview sent it.
            EXPECT_TRUE(handle_invoke(t.app, fw::Invoke { c.command, from, c.args, resolver, std::nullopt }));
            EXPECT_EQ(resolver->rejected(), fw::Json(c.error))
                << c.command << ' ' << c.args << " from " << from->label();
        }
    }
    // No case applied anything. A good background next to a bad lang is dropped along with it.
    EXPECT_EQ(t.shell->page.get().background, before.background);
    EXPECT_EQ(t.shell->page.get().lang, before.lang);
    EXPECT_THAT(t.menus->popups(), IsEmpty());
    EXPECT_THAT(titlebar->evaluations(), IsEmpty());
    EXPECT_THAT(t.logs.records(), IsEmpty());
}

// ---- app_menu and update_apply ------------------------------------------------------------

TEST(AppMenu, PopsUpFromTheTitlebarOnly)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    t.add_titlebar();

    // Arguments first: a missing or mistyped coordinate is the framework's error, whoever
    // sends it (the content only past the access table, which refuses it the command).
    for (auto args : { fw::Json { { "x", 1 } }, fw::Json { { "x", "1" }, { "y", 2 } }, fw::Json::object() }) {
        for (auto r : { t.app->invoke("titlebar", "app_menu", args),
                 t.call_past_access_table(t.content(), "app_menu", args) }) {
            ASSERT_TRUE(r->rejected()) << args;
            // The argument error wins over the titlebar-only gate, even for the content.
            EXPECT_NE(*r->rejected(), fw::Json("the app menu opens from the titlebar only"));
        }
    }
    EXPECT_EQ(t.app->invoke("content", "app_menu", { { "x", 1 }, { "y", 2 } })->rejected(),
        fw::Json("Command app_menu not allowed by ACL"));
    EXPECT_EQ(t.call_past_access_table(t.content(), "app_menu", { { "x", 1 }, { "y", 2 } })->rejected(),
        fw::Json("the app menu opens from the titlebar only"));
    EXPECT_THAT(t.menus->popups(), IsEmpty());

    // The menu pops up over a window on screen, as the one whose title bar was clicked is.
    EXPECT_EQ(t.app->invoke("titlebar", "app_menu", { { "x", 1 }, { "y", 2 } })->rejected(),
        fw::Json("the window is not on screen"));
    ASSERT_TRUE(t.window()->show().ok());
    // A fractional x passes unchanged into the logical popup position.
    auto r = t.app->invoke("titlebar", "app_menu", { { "x", 12.5 }, { "y", 30 } });
    EXPECT_EQ(r->resolved(), fw::Json(nullptr));
    auto popups = t.menus->popups();
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].menu, t.app_menu());
    // The popup is tied to the window labelled "main".
    EXPECT_EQ(popups[0].window_label, "main");
    EXPECT_EQ(popups[0].position, (fw::LogicalPosition { 12.5, 30 }));

    // A failed popup is answered with its text.
    t.menus->fail_popups("no pointer");
    EXPECT_EQ(t.app->invoke("titlebar", "app_menu", { { "x", 1 }, { "y", 2 } })->rejected(),
        fw::Json("no pointer"));
    // Failed popups and refusals in this test write nothing to the log.
    EXPECT_THAT(t.logs.records(), IsEmpty());
}

TEST(AppMenu, WithoutManagedMenusIsAStateError)
{
    // The setup has not run, so no Menus state exists.
    ShellApp t; // not started: the setup builds the menus
    auto resolver = std::make_shared<fw::testing::TestResolver>();
    // The command is still taken with a null webview. The rejection is not the gate text, so the
    // missing state is what gets reported.
    EXPECT_TRUE(handle_invoke(
        t.app, fw::Invoke { "app_menu", nullptr, { { "x", 1 }, { "y", 2 } }, resolver, std::nullopt }));
    ASSERT_TRUE(resolver->rejected());
    EXPECT_NE(*resolver->rejected(), fw::Json("the app menu opens from the titlebar only"));
}

TEST(UpdateApply, StartsFromTheTitlebarOnly)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    // update_apply follows the same two layers as app_menu: the access table first, then the
    // handler's own titlebar-only gate.
    EXPECT_EQ(t.app->invoke("content", "update_apply", fw::Json::object())->rejected(),
        fw::Json("Command update_apply not allowed by ACL"));
    EXPECT_EQ(t.call_past_access_table(t.content(), "update_apply", fw::Json::object())->rejected(),
        fw::Json("an update starts from the titlebar only"));
    EXPECT_THAT(t.logs.records(), IsEmpty());
}

TEST(HandleInvoke, UnknownNamesAreNotTaken)
{
    ShellApp t;
    ASSERT_TRUE(t.start().ok());
    // Names must match exactly: case, a trailing space, a hyphen in place of an underscore, an
    // empty name and an unrelated name are all not taken.
    for (const char* name : { "Shell_page", "shell_page ", "app-menu", "", "open" }) {
        auto resolver = std::make_shared<fw::testing::TestResolver>();
        EXPECT_FALSE(handle_invoke(
            t.app, fw::Invoke { name, t.content(), fw::Json::object(), resolver, std::nullopt }))
            << name;
        // A command that is not taken leaves its resolver unsettled.
        EXPECT_FALSE(resolver->settled());
    }
}

} // namespace
} // namespace tovra
