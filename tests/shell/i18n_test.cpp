// The interface languages: the language rule, the complete text tables, the start
// language and the remembered-language file.
#include "framework/locale.h"
#include "framework/testing/testing.h"
#include "shell/i18n.h"
#include "shell/shell.h"
#include "support/shell_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace tovra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(UiLanguage, ResolvesTagsAndLocales)
{
    const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
        { "en", "en" },
        { "pt-BR", "pt" },
        { "en_US.UTF-8", "en" },
        { "DE", "de" },
        { "  fr-CA \t", "fr" },
        { "\u00a0\u3000fr-CA\u2003", "fr" }, // Unicode white space is trimmed too
        { "hi-IN", "hi" },
        { "es_419", "es" },
        { "it", "it" },
        { "en.UTF-8", "en" },
        { "en.anything goes here!", "en" }, // the cut comes before the character test
        { "de_DE@euro", std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "zh-CN", std::nullopt },
        { "de DE", std::nullopt },
        { std::string(36, 'a'), std::nullopt },
        { "en" + std::string(33, 'x'), std::nullopt }, // 35 letters: allowed, but no code
        { "-en", std::nullopt },
        { "_en", std::nullopt },
        { ".en", std::nullopt },
        { "english", std::nullopt },
        { "C", std::nullopt },
        { "POSIX", std::nullopt },
        { "pt\xc3\xa9", std::nullopt },
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(ui_language(text), want) << '"' << text << '"';
    // 35 characters is the longest text looked at.
    EXPECT_EQ(ui_language("en-" + std::string(32, 'x')), "en");
    EXPECT_EQ(ui_language("en-" + std::string(33, 'x')), std::nullopt);
}

std::vector<std::string_view> fields(const MenuLabels& m)
{
    return { m.open, m.open_at_login, m.reload, m.quit, m.version };
}
std::vector<std::string_view> fields(const UpdateTexts& u)
{
    return { u.menu_label, u.prompt_message, u.prompt_accept, u.download, u.prompt_later, u.password_hint,
        u.titlebar_ready, u.titlebar_download, u.downloading_percent, u.downloading, u.installing,
        u.restarting };
}

TEST(Texts, MenuLabelsOfEveryLanguage)
{
    const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> want = {
        { "en", { "Open Tovra", "Open at login", "Reload", "Quit Tovra", "Version {v}" } },
        { "es", { "Abrir Tovra", "Abrir al iniciar sesión", "Recargar", "Salir de Tovra", "Versión {v}" } },
        { "pt", { "Abrir o Tovra", "Abrir ao iniciar sessão", "Recarregar", "Sair do Tovra", "Versão {v}" } },
        { "de", { "Tovra öffnen", "Beim Anmelden öffnen", "Neu laden", "Tovra beenden", "Version {v}" } },
        { "fr",
            { "Ouvrir Tovra", "Ouvrir à l'ouverture de session", "Actualiser", "Quitter Tovra",
                "Version {v}" } },
        { "it", { "Apri Tovra", "Apri all'accesso", "Ricarica", "Esci da Tovra", "Versione {v}" } },
        { "hi", { "Tovra खोलें", "लॉगिन पर खोलें", "फिर से लोड करें", "Tovra बंद करें", "वर्ज़न {v}" } },
    };
    ASSERT_EQ(want.size(), UI_LANGUAGES.size());
    for (const auto& [code, labels] : want)
        EXPECT_EQ(fields(menu_labels(code)), labels) << code;
}

TEST(Texts, UpdateTextsOfEveryLanguage)
{
    const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> want = {
        { "en",
            {
                "Update Tovra ({v})",
                "A new version of Tovra is available ({v}).",
                "Update and restart",
                "Download",
                "Later",
                "Your system will ask for your password to install it.",
                "Update to {v}",
                "Download {v}",
                "Downloading {p}%",
                "Downloading",
                "Installing",
                "Restarting",
            } },
        { "es",
            {
                "Actualizar Tovra ({v})",
                "Hay una nueva versión de Tovra ({v}).",
                "Actualizar y reiniciar",
                "Descargar",
                "Más tarde",
                "Para instalarla, el sistema te pedirá tu contraseña.",
                "Actualizar a {v}",
                "Descargar {v}",
                "Descargando {p} %",
                "Descargando",
                "Instalando",
                "Reiniciando",
            } },
        { "pt",
            {
                "Atualizar o Tovra ({v})",
                "Há uma nova versão do Tovra ({v}).",
                "Atualizar e reiniciar",
                "Baixar",
                "Mais tarde",
                "Para instalá-la, o sistema vai pedir sua senha.",
                "Atualizar para {v}",
                "Baixar {v}",
                "Baixando {p}%",
                "Baixando",
                "Instalando",
                "Reiniciando",
            } },
        { "de",
            {
                "Tovra aktualisieren ({v})",
                "Eine neue Version von Tovra ist verfügbar ({v}).",
                "Aktualisieren und neu starten",
                "Herunterladen",
                "Später",
                "Für die Installation fragt das System nach dem Passwort.",
                "Auf {v} aktualisieren",
                "{v} herunterladen",
                "Wird geladen: {p} %",
                "Wird geladen",
                "Wird installiert",
                "Wird neu gestartet",
            } },
        { "fr",
            {
                "Mettre à jour Tovra ({v})",
                "Une nouvelle version de Tovra est disponible ({v}).",
                "Mettre à jour et redémarrer",
                "Télécharger",
                "Plus tard",
                "Pour l'installer, le système vous demandera votre mot de passe.",
                "Mettre à jour vers {v}",
                "Télécharger {v}",
                "Téléchargement : {p} %",
                "Téléchargement",
                "Installation",
                "Redémarrage",
            } },
        { "it",
            {
                "Aggiorna Tovra ({v})",
                "È disponibile una nuova versione di Tovra ({v}).",
                "Aggiorna e riavvia",
                "Scarica",
                "Più tardi",
                "Per installarla, il sistema ti chiederà la password.",
                "Aggiorna a {v}",
                "Scarica {v}",
                "Download: {p}%",
                "Download",
                "Installazione",
                "Riavvio",
            } },
        { "hi",
            {
                "Tovra अपडेट करें ({v})",
                "Tovra का नया वर्ज़न उपलब्ध है ({v})।",
                "अपडेट करें और फिर से शुरू करें",
                "डाउनलोड करें",
                "बाद में",
                "इसे इंस्टॉल करने के लिए सिस्टम आपका पासवर्ड मांगेगा।",
                "{v} पर अपडेट करें",
                "{v} डाउनलोड करें",
                "डाउनलोड हो रहा है: {p}%",
                "डाउनलोड हो रहा है",
                "इंस्टॉल हो रहा है",
                "फिर से शुरू हो रहा है",
            } },
    };
    ASSERT_EQ(want.size(), UI_LANGUAGES.size());
    for (const auto& [code, texts] : want)
        EXPECT_EQ(fields(update_texts(code)), texts) << code;
}

TEST(Texts, TagsPickTheirLanguageAndAnythingElseEnglish)
{
    EXPECT_EQ(menu_labels("fr-CA").open, "Ouvrir Tovra");
    EXPECT_EQ(menu_labels("zh-CN").open, "Open Tovra");
    EXPECT_EQ(menu_labels("").quit, "Quit Tovra");
    EXPECT_EQ(update_texts("de_AT.UTF-8").installing, "Wird installiert");
    EXPECT_EQ(update_texts("xx").installing, "Installing");
    // The tables are static: the same object each time.
    EXPECT_EQ(&menu_labels("it"), &menu_labels("it-IT"));
}

TEST(Texts, PlaceholdersAreFilledByPlainReplacement)
{
    EXPECT_EQ(fill(menu_labels("it").version, "{v}", VERSION), "Versione 0.12.5");
    EXPECT_EQ(fill(update_texts("en").downloading_percent, "{p}", "7"), "Downloading 7%");
    EXPECT_EQ(fill(update_texts("es").downloading_percent, "{p}", "7"), "Descargando 7 %");
    EXPECT_EQ(fill(update_texts("de").downloading_percent, "{p}", "7"), "Wird geladen: 7 %");
    EXPECT_EQ(fill(update_texts("fr").downloading_percent, "{p}", "7"), "Téléchargement : 7 %");
    EXPECT_EQ(fill("{v} and {v}", "{v}", "1.2.3"), "1.2.3 and 1.2.3");
    EXPECT_EQ(fill("{v}", "{v}", "{v}{v}"), "{v}{v}"); // no second pass over the value
    EXPECT_EQ(fill("no placeholder", "{v}", "x"), "no placeholder");
}

TEST(StartLanguage, RememberedThenFirstPreferredThenEnglish)
{
    using O = std::optional<std::string>;
    EXPECT_EQ(start_language(O("pt"), O("de_DE.UTF-8")), "pt");
    EXPECT_EQ(start_language(O("es\n"), O("de")), "es");
    EXPECT_EQ(start_language(O(" fr-CA "), std::nullopt), "fr");
    EXPECT_EQ(start_language(O("xx"), O("de_DE.UTF-8")), "de");
    EXPECT_EQ(start_language(O("\xff\xfe"), O("it")), "it");
    EXPECT_EQ(start_language(std::nullopt, O("hi_IN")), "hi");
    EXPECT_EQ(start_language(std::nullopt, O("zh_CN.UTF-8")), "en");
    EXPECT_EQ(start_language(std::nullopt, std::nullopt), "en");
}

// The shell as the program builds it, before its setup ran and with no language remembered:
// each test puts what it reads in place.
tovra::testing::ShellAppOptions nothing_remembered()
{
    tovra::testing::ShellAppOptions o;
    o.language_file = false;
    return o;
}

// Sets an environment variable for one scope.
struct Env {
    Env(const char* name, const char* value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Env()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(LanguageFile, RememberedAndReadBackAtStart)
{
    tovra::testing::ShellApp t(nothing_remembered());
    Env language("LANGUAGE", nullptr), all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr),
        lang("LANG", "de_DE.UTF-8");

    // Nothing remembered: the system's language.
    EXPECT_EQ(setup_language(t.app), "de");
    EXPECT_EQ(t.shell->page.get().lang, "de");

    // Written whole, the bare code, its directory made on the way.
    remember_language(t.app, "pt");
    EXPECT_EQ(t.read_language_file(), "pt");
    remember_language(t.app, "es");
    EXPECT_EQ(t.read_language_file(), "es");
    EXPECT_EQ(setup_language(t.app), "es");

    // A hand-edited file: a locale with a line end still counts; junk falls through.
    std::ofstream(t.language_file(), std::ios::trunc) << "it_IT.UTF-8\n";
    EXPECT_EQ(setup_language(t.app), "it");
    std::ofstream(t.language_file(), std::ios::trunc) << "xx";
    EXPECT_EQ(setup_language(t.app), "de");
    EXPECT_THAT(t.logs.records(), IsEmpty());
}

TEST(LanguageFile, ReadWholeAsUtf8AndReplacedWhole)
{
    tovra::testing::ShellApp t(nothing_remembered());
    Env language("LANGUAGE", nullptr), all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr),
        lang("LANG", "de_DE.UTF-8");
    std::filesystem::create_directories(t.language_file().parent_path());
    auto put = [&](const std::string& text) {
        std::ofstream(t.language_file(), std::ios::binary | std::ios::trunc) << text;
    };

    // The whole file counts up to its bound: white space trimmed around a code, anything
    // after the "." ignored, but one byte that is not UTF-8 anywhere makes it unusable.
    const std::pair<std::string, std::string_view> cases[] = {
        { "  es" + std::string(100'000, ' ') + "\n", "es" },
        { std::string(100'000, '\n') + "pt\u3000", "pt" },
        { "it_IT.UTF-8" + std::string(100'000, 'x'), "it" },
        { "it_IT.UTF-8" + std::string(100'000, 'x') + "\xff", "de" },
        { "es" + std::string(100'000, ' ') + "x", "de" }, // not a code: "es   ...x"
        { "fr\xc3", "de" }, // cut inside a character
        { "fr\xc0\xaf", "de" }, // an overlong form
        { "\xed\xa0\x80"
          "fr",
            "de" }, // a surrogate
        { "hi" + std::string(70, 'i'), "de" },
        // A byte past the bound makes the file corrupt, sound as it may be.
        { "es" + std::string(LANGUAGE_FILE_MAX_BYTES - 2, ' '), "es" },
        { "es" + std::string(LANGUAGE_FILE_MAX_BYTES - 1, ' '), "de" },
    };
    for (const auto& [text, want] : cases) {
        put(text);
        EXPECT_EQ(setup_language(t.app), want) << text.substr(0, 20) << "... of " << text.size() << " bytes";
    }
    // Neither a directory nor a pipe at the name stops or holds the start.
    std::filesystem::remove(t.language_file());
    ASSERT_EQ(::mkfifo(t.language_file().c_str(), 0600), 0);
    EXPECT_EQ(setup_language(t.app), "de");
    std::filesystem::remove(t.language_file());
    std::filesystem::create_directory(t.language_file());
    EXPECT_EQ(setup_language(t.app), "de");
    std::filesystem::remove(t.language_file());

    // A link at the name is replaced, its target left alone.
    auto target = t.app->paths().root() / "elsewhere";
    std::ofstream(target) << "keep";
    std::filesystem::create_symlink(target, t.language_file());
    remember_language(t.app, "fr");
    EXPECT_FALSE(std::filesystem::is_symlink(t.language_file()));
    EXPECT_EQ(t.read_language_file(), "fr");
    EXPECT_EQ(tovra::testing::read_file(target), "keep");
    EXPECT_THAT(t.logs.records(), IsEmpty());
}

TEST(LanguageFile, PreferredLanguageOrder)
{
    tovra::testing::ShellApp t(nothing_remembered());
    Env language("LANGUAGE", "fr:de"), all("LC_ALL", "it_IT.UTF-8"), messages("LC_MESSAGES", nullptr),
        lang("LANG", "es_ES.UTF-8");
    EXPECT_EQ(setup_language(t.app), "fr");
    {
        Env empty("LANGUAGE", "");
        EXPECT_EQ(setup_language(t.app), "it");
        Env no_all("LC_ALL", nullptr);
        EXPECT_EQ(setup_language(t.app), "es");
        Env msgs("LC_MESSAGES", "hi_IN");
        EXPECT_EQ(setup_language(t.app), "hi");
    }
    // Only the first entry counts, even when a later one is supported.
    Env first_unsupported("LANGUAGE", "zh_CN:de");
    EXPECT_EQ(setup_language(t.app), "en");
}

TEST(LanguageFile, ALocaleModifierKeepsItsLanguage)
{
    tovra::testing::ShellApp t(nothing_remembered());
    Env language("LANGUAGE", nullptr), all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr),
        lang("LANG", "de_DE@euro");
    EXPECT_EQ(fw::preferred_language(), "de_DE");
    EXPECT_EQ(setup_language(t.app), "de");
    {
        Env with_codeset("LANG", "fr_FR.ISO-8859-15@euro");
        EXPECT_EQ(setup_language(t.app), "fr");
    }
    Env list("LANGUAGE", "sr@latin:de");
    EXPECT_EQ(fw::preferred_language(), "sr");
    EXPECT_EQ(setup_language(t.app), "en"); // the first entry decides, and it is not supported
}

TEST(PageLanguages, LocaleNamesAsLanguageTags)
{
    // Ten kilobytes of subtags that each look fine on their own.
    std::string long_name = "de_DE";
    while (long_name.size() < 10'240)
        long_name += "_abcdefgh";
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        { "zh_CN.UTF-8", "zh-CN" },
        { "pt-br", "pt-BR" },
        { "DE", "de" },
        { "es_419", "es-419" },
        { "zh-hant-tw", "zh-Hant-TW" },
        { "zh_Hant", "zh-Hant" },
        { "ast_ES", "ast-ES" },
        { "deutsch_DE", "deutsch-DE" },
        // glibc's modifiers: a script's becomes the script, the others say nothing of the
        // language. A script written in the name wins.
        { "sr_RS@latin", "sr-Latn-RS" },
        { "sr_RS.UTF-8@latin", "sr-Latn-RS" },
        { "sr@latin", "sr-Latn" },
        { "uz_UZ@cyrillic", "uz-Cyrl-UZ" },
        { "be_BY@Latin", "be-Latn-BY" },
        { "sr_Cyrl_RS@latin", "sr-Cyrl-RS" },
        { "de_DE@euro", "de-DE" },
        { "fr_FR.ISO-8859-15@euro", "fr-FR" },
        { "ca_ES@valencia", "ca-ES" },
        { "C", std::nullopt },
        { "C.UTF-8", std::nullopt },
        { "POSIX", std::nullopt },
        { "", std::nullopt },
        { ".UTF-8", std::nullopt },
        { "@latin", std::nullopt },
        { "e", std::nullopt },
        { "deut_DE", std::nullopt },
        { "abcdefghi", std::nullopt },
        { "1a_DE", std::nullopt },
        { "de__DE", std::nullopt },
        { "de_", std::nullopt },
        { "de DE", std::nullopt },
        { "de_DE\xc3\xa9", std::nullopt },
        { "de_D", std::nullopt },
        { "de_DEU", std::nullopt },
        { "de_12", std::nullopt },
        { "de_DE_DE", std::nullopt },
        { "de-DE-1996", std::nullopt },
        { "en-Latn-US-x-private", std::nullopt },
        { "de_abcdefghi", std::nullopt },
        { "<b>de</b>", std::nullopt },
        { long_name, std::nullopt },
    };
    for (const auto& [locale, want] : cases) {
        auto tag = fw::language_tag(locale);
        EXPECT_EQ(tag, want) << '"' << locale.substr(0, 40) << '"';
        if (tag) {
            EXPECT_LE(tag->size(), fw::MAX_LANGUAGE_TAG);
        }
    }
}

TEST(PageLanguages, TheSystemsListInItsOrder)
{
    using V = std::vector<std::string>;
    Env language("LANGUAGE", "pt_BR:zh_CN:C:pt_BR.UTF-8::en"), all("LC_ALL", "it_IT.UTF-8"),
        messages("LC_MESSAGES", "hi_IN"), lang("LANG", "es_ES.UTF-8");
    // The whole list, each language once; the locale variables only stand in for it.
    EXPECT_EQ(fw::preferred_language_tags(), (V { "pt-BR", "zh-CN", "en" }));
    {
        // Every language goes into each request's Accept-Language: a long list is cut.
        std::string many;
        V first;
        for (char a = 'a'; a <= 'z'; ++a)
            for (char b : { 'a', 'b' }) {
                many += std::string { a, b } + "_XK:";
                if (first.size() < fw::MAX_PAGE_LANGUAGES)
                    first.push_back(std::string { a, b } + "-XK");
            }
        Env long_list("LANGUAGE", many.c_str());
        EXPECT_EQ(fw::preferred_language_tags(), first);
        Env scripts("LANGUAGE", "sr_RS@latin:sr_RS.UTF-8@latin:sr_RS:x:sr");
        EXPECT_EQ(fw::preferred_language_tags(), (V { "sr-Latn-RS", "sr-RS", "sr" }));
    }
    {
        // A list of the C locale alone is the user's choice too: no language.
        Env c_only("LANGUAGE", "C::");
        EXPECT_EQ(fw::preferred_language_tags(), V {});
        Env empty_entries("LANGUAGE", "::");
        EXPECT_EQ(fw::preferred_language_tags(), V { "it-IT" });
    }
    Env unset("LANGUAGE", nullptr);
    EXPECT_EQ(fw::preferred_language_tags(), V { "it-IT" });
    Env no_all("LC_ALL", "");
    EXPECT_EQ(fw::preferred_language_tags(), V { "hi-IN" });
    Env no_messages("LC_MESSAGES", nullptr);
    EXPECT_EQ(fw::preferred_language_tags(), V { "es-ES" });
    // The C locale is no language, and the variables after it are not asked.
    Env c("LC_ALL", "C.UTF-8");
    EXPECT_EQ(fw::preferred_language_tags(), V {});
    Env none("LC_ALL", nullptr), no_lang("LANG", nullptr);
    EXPECT_EQ(fw::preferred_language_tags(), V {});
}

TEST(PageLanguages, TheContentWebviewGetsTheSystemsLanguagesNotTheMenus)
{
    Env language("LANGUAGE", nullptr), all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr);
    struct Case {
        const char* lang;
        std::optional<std::string> remembered;
        std::string_view menus;
        std::vector<std::string> page;
    };
    const Case cases[] = {
        // No menu language of theirs: English menus, and the page still sees Chinese.
        { "zh_CN.UTF-8", std::nullopt, "en", { "zh-CN" } },
        // The remembered language labels the menus; the page sees the system's.
        { "de_DE.UTF-8", "pt", "pt", { "de-DE" } },
        { "de_DE.UTF-8", std::nullopt, "de", { "de-DE" } },
        // The C locale is no language: English, still not the menus'.
        { "C.UTF-8", "it", "it", { "en" } },
    };
    for (const auto& c : cases) {
        Env lang("LANG", c.lang);
        tovra::testing::ShellAppOptions options;
        options.remembered_language = c.remembered.value_or("xx");
        tovra::testing::ShellApp t(options);
        ASSERT_TRUE(t.start().ok());
        EXPECT_EQ(t.shell->page.get().lang, c.menus) << c.lang;
        EXPECT_EQ(t.content()->config().languages, c.page) << c.lang;
    }
}

TEST(LanguageFile, NoConfigDirectoryMeansNoFile)
{
    tovra::testing::ShellApp t(nothing_remembered());
    t.app->paths().set(fw::testing::TestPaths::Dir::Config, std::nullopt);
    EXPECT_EQ(ui_language_path(t.app), std::nullopt);
    remember_language(t.app, "de"); // nothing written, nothing logged
    EXPECT_THAT(t.logs.records(), IsEmpty());
}

TEST(LanguageFile, AnUnwritablePlaceIsAWarning)
{
    tovra::testing::ShellApp t(nothing_remembered());
    // The configuration "directory" is a file: its creation fails, and no write is tried.
    auto blocker = t.app->paths().root() / "blocker";
    std::filesystem::create_directories(t.app->paths().root());
    std::ofstream(blocker) << "x";
    t.app->paths().set(fw::testing::TestPaths::Dir::Config, blocker / "config");
    remember_language(t.app, "de");
    auto records = t.logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, fw::log::Level::Warn);
    EXPECT_EQ(records[0].target, "tovra_desktop_lib");
    EXPECT_THAT(records[0].message, ::testing::StartsWith("could not remember the language: "));

    // The file itself can't be written (a directory of that name is in the way).
    t.logs.clear();
    t.app->paths().set(fw::testing::TestPaths::Dir::Config, t.app->paths().root() / "c2");
    std::filesystem::create_directories(t.app->paths().root() / "c2" / "ui-language");
    remember_language(t.app, "de");
    EXPECT_THAT(t.logs.messages(), ElementsAre("could not remember the language: Is a directory"));
}

} // namespace
} // namespace tovra
