#include "shell/i18n.h"

#include "framework/files.h"
#include "framework/locale.h"
#include "framework/log.h"
#include "shell/shell.h"
#include "text/text.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace tovra {

namespace {

// Indexed as UI_LANGUAGES.
constexpr std::array<MenuLabels, 7> MENU_LABELS { {
    { "Open Tovra", "Open at login", "Reload", "Quit Tovra", "Version {v}" }, // en
    { "Abrir Tovra", "Abrir al iniciar sesión", "Recargar", "Salir de Tovra", "Versión {v}" }, // es
    { "Abrir o Tovra", "Abrir ao iniciar sessão", "Recarregar", "Sair do Tovra", "Versão {v}" }, // pt
    { "Tovra öffnen", "Beim Anmelden öffnen", "Neu laden", "Tovra beenden", "Version {v}" }, // de
    { "Ouvrir Tovra", "Ouvrir à l'ouverture de session", "Actualiser", "Quitter Tovra", "Version {v}" }, // fr
    { "Apri Tovra", "Apri all'accesso", "Ricarica", "Esci da Tovra", "Versione {v}" }, // it
    { "Tovra खोलें", "लॉगिन पर खोलें", "फिर से लोड करें", "Tovra बंद करें", "वर्ज़न {v}" }, // hi
} };

constexpr std::array<UpdateTexts, 7> UPDATE_TEXTS { {
    {
        // en
        "Update Tovra ({v})", // menu_label
        "A new version of Tovra is available ({v}).", // prompt_message
        "Update and restart", // prompt_accept
        "Download", // download
        "Later", // prompt_later
        "Your system will ask for your password to install it.", // password_hint
        "Update to {v}", // titlebar_ready
        "Download {v}", // titlebar_download
        "Downloading {p}%", // downloading_percent
        "Downloading", // downloading
        "Installing", // installing
        "Restarting", // restarting
    },
    {
        // es
        "Actualizar Tovra ({v})", // menu_label
        "Hay una nueva versión de Tovra ({v}).", // prompt_message
        "Actualizar y reiniciar", // prompt_accept
        "Descargar", // download
        "Más tarde", // prompt_later
        "Para instalarla, el sistema te pedirá tu contraseña.", // password_hint
        "Actualizar a {v}", // titlebar_ready
        "Descargar {v}", // titlebar_download
        "Descargando {p} %", // downloading_percent
        "Descargando", // downloading
        "Instalando", // installing
        "Reiniciando", // restarting
    },
    {
        // pt
        "Atualizar o Tovra ({v})", // menu_label
        "Há uma nova versão do Tovra ({v}).", // prompt_message
        "Atualizar e reiniciar", // prompt_accept
        "Baixar", // download
        "Mais tarde", // prompt_later
        "Para instalá-la, o sistema vai pedir sua senha.", // password_hint
        "Atualizar para {v}", // titlebar_ready
        "Baixar {v}", // titlebar_download
        "Baixando {p}%", // downloading_percent
        "Baixando", // downloading
        "Instalando", // installing
        "Reiniciando", // restarting
    },
    {
        // de
        "Tovra aktualisieren ({v})", // menu_label
        "Eine neue Version von Tovra ist verfügbar ({v}).", // prompt_message
        "Aktualisieren und neu starten", // prompt_accept
        "Herunterladen", // download
        "Später", // prompt_later
        "Für die Installation fragt das System nach dem Passwort.", // password_hint
        "Auf {v} aktualisieren", // titlebar_ready
        "{v} herunterladen", // titlebar_download
        "Wird geladen: {p} %", // downloading_percent
        "Wird geladen", // downloading
        "Wird installiert", // installing
        "Wird neu gestartet", // restarting
    },
    {
        // fr
        "Mettre à jour Tovra ({v})", // menu_label
        "Une nouvelle version de Tovra est disponible ({v}).", // prompt_message
        "Mettre à jour et redémarrer", // prompt_accept
        "Télécharger", // download
        "Plus tard", // prompt_later
        "Pour l'installer, le système vous demandera votre mot de passe.", // password_hint
        "Mettre à jour vers {v}", // titlebar_ready
        "Télécharger {v}", // titlebar_download
        "Téléchargement : {p} %", // downloading_percent
        "Téléchargement", // downloading
        "Installation", // installing
        "Redémarrage", // restarting
    },
    {
        // it
        "Aggiorna Tovra ({v})", // menu_label
        "È disponibile una nuova versione di Tovra ({v}).", // prompt_message
        "Aggiorna e riavvia", // prompt_accept
        "Scarica", // download
        "Più tardi", // prompt_later
        "Per installarla, il sistema ti chiederà la password.", // password_hint
        "Aggiorna a {v}", // titlebar_ready
        "Scarica {v}", // titlebar_download
        "Download: {p}%", // downloading_percent
        "Download", // downloading
        "Installazione", // installing
        "Riavvio", // restarting
    },
    {
        // hi
        "Tovra अपडेट करें ({v})", // menu_label
        "Tovra का नया वर्ज़न उपलब्ध है ({v})।", // prompt_message
        "अपडेट करें और फिर से शुरू करें", // prompt_accept
        "डाउनलोड करें", // download
        "बाद में", // prompt_later
        "इसे इंस्टॉल करने के लिए सिस्टम आपका पासवर्ड मांगेगा।", // password_hint
        "{v} पर अपडेट करें", // titlebar_ready
        "{v} डाउनलोड करें", // titlebar_download
        "डाउनलोड हो रहा है: {p}%", // downloading_percent
        "डाउनलोड हो रहा है", // downloading
        "इंस्टॉल हो रहा है", // installing
        "फिर से शुरू हो रहा है", // restarting
    },
} };

std::size_t index_of(std::string_view code)
{
    for (std::size_t i = 0; i < UI_LANGUAGES.size(); ++i)
        if (UI_LANGUAGES[i] == code)
            return i;
    return 0;
}

} // namespace

std::optional<std::string_view> ui_language(std::string_view text)
{
    text = text::trim_white_space(text);
    text = text.substr(0, text.find('.'));
    if (text.empty() || text.size() > 35)
        return std::nullopt;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_';
        if (!ok)
            return std::nullopt;
    }
    auto primary = text.substr(0, text.find_first_of("-_"));
    std::string lower(primary);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    for (auto code : UI_LANGUAGES)
        if (code == lower)
            return code;
    return std::nullopt;
}

const MenuLabels& menu_labels(std::string_view text)
{
    return MENU_LABELS[index_of(ui_language(text).value_or("en"))];
}

const UpdateTexts& update_texts(std::string_view text)
{
    return UPDATE_TEXTS[index_of(ui_language(text).value_or("en"))];
}

std::optional<std::filesystem::path> ui_language_path(const fw::AppHandle& app)
{
    auto dir = app->path().app_config_dir();
    if (!dir)
        return std::nullopt;
    return *dir / "ui-language";
}

std::string fill(std::string_view text, std::string_view placeholder, std::string_view value)
{
    std::string out;
    out.reserve(text.size() + value.size());
    while (true) {
        auto at = text.find(placeholder);
        if (at == std::string_view::npos || placeholder.empty())
            break;
        out.append(text.substr(0, at));
        out.append(value);
        text.remove_prefix(at + placeholder.size());
    }
    out.append(text);
    return out;
}

std::string_view start_language(
    const std::optional<std::string>& remembered, const std::optional<std::string>& preferred)
{
    if (remembered)
        if (auto code = ui_language(*remembered))
            return *code;
    if (preferred)
        if (auto code = ui_language(*preferred))
            return *code;
    return "en";
}

namespace {

// The text of "ui-language" as it streams in, reduced to a short text that ui_language
// answers exactly as it would the whole file: leading white space dropped, each run of white
// space one blank, nothing kept after the first "." or past the length of any code. So a long
// file (a code padded by an editor) costs no memory, and a file that is not UTF-8 anywhere
// gives nothing.
class LanguageFileText {
public:
    void add(std::string_view bytes)
    {
        m_pending.append(bytes);
        std::size_t i = 0;
        while (i < m_pending.size() && m_valid) {
            const auto d = text::decode_utf8(m_pending, i);
            if (d.kind == text::Decoded::Kind::Truncated)
                break; // the rest of this code point comes with the next piece
            if (!d.valid()) {
                m_valid = false;
                break;
            }
            take(d.code_point, std::string_view(m_pending).substr(i, d.length));
            i += d.length;
        }
        m_pending.erase(0, i);
    }

    std::optional<std::string> text() const
    {
        if (!m_valid || !m_pending.empty())
            return std::nullopt;
        return m_kept;
    }

private:
    void take(char32_t c, std::string_view bytes)
    {
        if (m_done)
            return;
        if (text::is_white_space(c)) {
            if (!m_kept.empty() && m_kept.back() != ' ')
                m_kept += ' ';
            return;
        }
        m_kept.append(bytes);
        // Past 64 bytes without a "." nothing can make the text a code any more.
        if (c == '.' || m_kept.size() > 64)
            m_done = true;
    }

    std::string m_pending;
    std::string m_kept;
    bool m_valid = true;
    bool m_done = false;
};

} // namespace

std::string_view setup_language(const fw::AppHandle& app)
{
    std::optional<std::string> remembered;
    if (auto path = ui_language_path(app)) {
        LanguageFileText text;
        auto read = fw::read_state_file_chunks(
            *path, LANGUAGE_FILE_MAX_BYTES, [&](std::string_view piece) { text.add(piece); });
        if (read && *read)
            remembered = text.text();
    }
    auto code = start_language(remembered, fw::preferred_language());
    if (auto shell = app->try_state<Shell>()) {
        std::lock_guard g(shell->page.lock);
        shell->page.value.lang = code;
    }
    return code;
}

void remember_language(const fw::AppHandle& app, std::string_view code)
{
    auto path = ui_language_path(app);
    if (!path)
        return;
    if (auto written = fw::write_file_atomic(*path, code); !written)
        fw::log::warn(LOG_TARGET, "could not remember the language: {}", written.message());
}

} // namespace tovra
