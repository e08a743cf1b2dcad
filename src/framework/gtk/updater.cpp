// The update facility: manifest and package over HTTPS with libcurl, and the in-place
// install of the running executable. What a manifest means and the signature check are
// the framework's (framework/update_manifest.h, framework/minisign.h).
//
// libcurl is loaded with dlopen the first time a request is made: linking it would make
// the loader map it and its TLS/LDAP/SSH dependency tree at every start, for a client
// that first runs long after the window is up. The header is used for types only.
#include "framework/gtk/curl_updater.h"
#include "framework/gtk/executable.h"
#include "framework/gtk/gtk_private.h"
#include "framework/minisign.h"
#include "framework/update_manifest.h"
#include "framework/version.h"
#include "text/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fw::gtk {

namespace {

constexpr std::size_t MAX_MANIFEST_BYTES = 1 << 20;

// The part of libcurl the client uses, resolved from the shared library.
struct CurlApi {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

template <typename F> bool resolve(void* lib, const char* name, F& fn, std::string& error)
{
    void* sym = dlsym(lib, name);
    if (!sym) {
        const char* e = dlerror();
        error = e ? e : fmt::format("{}: symbol not found", name);
        return false;
    }
    fn = reinterpret_cast<F>(sym);
    return true;
}

// Loaded once per process and never unloaded; a missing library is an ordinary
// update error, reported again on every attempt.
Result<const CurlApi*> curl_api()
{
    static std::once_flag once;
    static CurlApi api {};
    static std::string error;
    std::call_once(once, [] {
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* e = dlerror();
            error = e ? e : "libcurl.so.4 could not be loaded";
        } else {
            CurlApi a {};
            bool ok = resolve(lib, "curl_global_init", a.global_init, error)
                && resolve(lib, "curl_easy_init", a.easy_init, error)
                && resolve(lib, "curl_easy_setopt", a.easy_setopt, error)
                && resolve(lib, "curl_easy_perform", a.easy_perform, error)
                && resolve(lib, "curl_easy_getinfo", a.easy_getinfo, error)
                && resolve(lib, "curl_easy_cleanup", a.easy_cleanup, error)
                && resolve(lib, "curl_easy_strerror", a.easy_strerror, error)
                && resolve(lib, "curl_slist_append", a.slist_append, error)
                && resolve(lib, "curl_slist_free_all", a.slist_free_all, error);
            if (ok) {
                if (CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
                    error = fmt::format("initialisation failed: {}", a.easy_strerror(rc));
                else
                    api = a;
            }
        }
        if (!error.empty())
            fw::log::error(LOG_TARGET, "libcurl is not available: {}", error);
    });
    if (!error.empty())
        return fail(fmt::format("libcurl is not available: {}", error));
    return &api;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

struct CurlHandle {
    explicit CurlHandle(const CurlApi& a)
        : api(a)
        , h(a.easy_init())
    { }
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;
    ~CurlHandle()
    {
        if (headers)
            api.slist_free_all(headers);
        if (h)
            api.easy_cleanup(h);
    }
    const CurlApi& api;
    CURL* h = nullptr;
    curl_slist* headers = nullptr;
};

// Everything the requests share: https only, also across redirects; the system's CA
// store, or the bundle SSL_CERT_FILE names; certificate and host checks always on.
Result<void> configure(CurlHandle& c, const std::string& url, const std::string& user_agent, char* errbuf)
{
    if (!c.h)
        return fail("could not create an HTTP client");
    auto u = url::Url::parse(url);
    if (!u)
        return fail(fmt::format("not a URL: {}", url));
    if (u->scheme() != "https")
        return fail(fmt::format("refusing a non-https URL: {}", u->href()));
    c.api.easy_setopt(c.h, CURLOPT_URL, url.c_str());
    c.api.easy_setopt(c.h, CURLOPT_ERRORBUFFER, errbuf);
    c.api.easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "https");
    c.api.easy_setopt(c.h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    c.api.easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 1L);
    c.api.easy_setopt(c.h, CURLOPT_MAXREDIRS, 5L);
    c.api.easy_setopt(c.h, CURLOPT_SSL_VERIFYPEER, 1L);
    c.api.easy_setopt(c.h, CURLOPT_SSL_VERIFYHOST, 2L);
    c.api.easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
    c.api.easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled transfer (under 1 byte/s for a minute) ends instead of hanging.
    c.api.easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    c.api.easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, 60L);
    if (!user_agent.empty())
        c.api.easy_setopt(c.h, CURLOPT_USERAGENT, user_agent.c_str());
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca)
        c.api.easy_setopt(c.h, CURLOPT_CAINFO, ca);
    return {};
}

std::string curl_failure(const CurlApi& api, CURLcode code, const char* errbuf)
{
    if (errbuf && *errbuf)
        return errbuf;
    return api.easy_strerror(code);
}

// ---- manifest ----

struct Body {
    std::string data;
    bool too_big = false;
};

size_t collect(char* p, size_t, size_t n, void* user)
{
    auto* b = static_cast<Body*>(user);
    if (b->data.size() + n > MAX_MANIFEST_BYTES) {
        b->too_big = true;
        return 0;
    }
    b->data.append(p, n);
    return n;
}

Result<std::string> fetch_manifest(const std::string& url, const std::string& user_agent)
{
    auto api = curl_api();
    if (!api)
        return api.error();
    CurlHandle c(**api);
    char errbuf[CURL_ERROR_SIZE] = {};
    if (auto r = configure(c, url, user_agent, errbuf); !r)
        return r.error();
    Body body;
    c.headers = c.api.slist_append(c.headers, "Accept: application/json");
    c.api.easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
    c.api.easy_setopt(c.h, CURLOPT_WRITEFUNCTION, collect);
    c.api.easy_setopt(c.h, CURLOPT_WRITEDATA, &body);
    c.api.easy_setopt(c.h, CURLOPT_TIMEOUT, 120L);
    CURLcode rc = c.api.easy_perform(c.h);
    if (body.too_big)
        return fail("update manifest is too large");
    if (rc != CURLE_OK)
        return fail(fmt::format("could not fetch the update manifest: {}", curl_failure(c.api, rc, errbuf)));
    long status = 0;
    c.api.easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return fail(fmt::format("update manifest request answered with status {}", status));
    return std::move(body.data);
}

// ---- install ----

std::string errno_text(int e)
{
    return std::strerror(e);
}

std::pair<std::string, std::string> dir_and_base(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return { ".", path };
    return { path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1) };
}

Result<void> write_all(int fd, std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno_text(errno));
        }
        done += static_cast<size_t>(w);
    }
    return {};
}

// Where packages are staged: a folder (beside the executable unless the settings name
// one) and the start of the packages' names there, "." + the executable's name +
// ".update-", to which mkostemp adds six ASCII letters and digits.
struct Staging {
    std::string dir;
    std::string prefix;
};

Result<Staging> staging_of(const UpdaterSettings& settings)
{
    std::string dir = settings.staging_dir, base = settings.executable_name;
    // A package is staged beside the file it is to replace, and one that was replaced
    // under us is not ours to replace.
    if (auto exe = executable_path(ReplacedExecutable::Refuse)) {
        base = dir_and_base(*exe).second;
        if (dir.empty())
            dir = dir_and_base(*exe).first;
    } else if (dir.empty()) {
        return exe.error();
    }
    return Staging { std::move(dir), "." + base + ".update-" };
}

bool is_staged_name(std::string_view name, std::string_view prefix)
{
    constexpr std::size_t SUFFIX = 6;
    if (name.size() != prefix.size() + SUFFIX || !name.starts_with(prefix))
        return false;
    return std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
        [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A staged file that no download holds any more: a regular file of this user, unlocked
// (a live download keeps its file locked, and the lock goes with the process). Removed
// only while we hold it and its name still leads to it.
bool remove_if_stale(int dir_fd, const std::string& name)
{
    struct stat named { };
    if (fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)
        || named.st_uid != geteuid())
        return false;
    int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat held { };
    struct stat now { };
    bool removed = fstat(fd, &held) == 0 && same_file(held, named) && flock(fd, LOCK_EX | LOCK_NB) == 0
        && fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, held)
        && unlinkat(dir_fd, name.c_str(), 0) == 0;
    ::close(fd);
    return removed;
}

// Downloads killed before they ended (the process gone with its package half written)
// leave their files behind; this removes them and nothing else. The number removed.
std::size_t remove_stale_packages(const Staging& staging)
{
    DIR* dir = opendir(staging.dir.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (is_staged_name(entry->d_name, staging.prefix))
            names.emplace_back(entry->d_name);
    }
    std::size_t removed = 0;
    for (const auto& name : names)
        removed += remove_if_stale(dirfd(dir), name) ? 1 : 0;
    closedir(dir);
    if (removed > 0)
        log::info(
            LOG_TARGET, "removed {} stale update package(s) from {}", removed, log::escaped(staging.dir));
    return removed;
}

// Locks a new staged file for as long as it lives, so that no clean-up takes it for a
// stale one, and tells whether its name still leads to it: a clean-up can only have taken
// it in the moment before the lock. Where the file system has no locks, clean-ups find
// none to take either and leave every file alone.
bool hold(int fd, const char* path)
{
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) { }
    struct stat held { };
    struct stat named { };
    return fstat(fd, &held) == 0 && lstat(path, &named) == 0 && same_file(held, named);
}

// The package as it downloads: a hidden file in the directory it will replace the
// executable in (a rename only replaces atomically within one file system). It is removed
// when dropped, on every failure, unless the install gave it the executable's name.
class StagedPackage final : public UpdatePackage {
public:
    static Result<std::unique_ptr<StagedPackage>> create(const Staging& staging)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string tmpl = staging.dir + "/" + staging.prefix + "XXXXXX";
            std::vector<char> name(tmpl.begin(), tmpl.end());
            name.push_back('\0');
            int fd = mkostemp(name.data(), O_CLOEXEC);
            if (fd < 0)
                return fail(fmt::format("cannot write to {}: {}", staging.dir, errno_text(errno)));
            if (hold(fd, name.data()))
                return std::unique_ptr<StagedPackage>(new StagedPackage(name.data(), fd, staging.dir));
            ::close(fd);
        }
        return fail(fmt::format("cannot write to {}: the new file was removed at once", staging.dir));
    }
    StagedPackage(const StagedPackage&) = delete;
    StagedPackage& operator=(const StagedPackage&) = delete;
    ~StagedPackage() override
    {
        // The name goes first: the lock keeps clean-ups off the file until then.
        if (!m_path.empty())
            ::unlink(m_path.c_str());
        if (m_fd >= 0)
            ::close(m_fd);
    }

    uint64_t size() const override { return m_size; }
    int fd() const { return m_fd; }

    Result<void> append(std::span<const uint8_t> bytes)
    {
        if (auto r = write_all(m_fd, bytes); !r)
            return fail(fmt::format("cannot write the update to {}: {}", m_dir, r.message()));
        m_size += bytes.size();
        return {};
    }

    // The new file is complete and on disk before it takes the old one's name, so a crash
    // leaves either the old or the new executable, never a torn one.
    Result<void> replace(const std::string& exe)
    {
        if (fchmod(m_fd, 0755) != 0)
            return fail(fmt::format("cannot make the update executable: {}", errno_text(errno)));
        if (fsync(m_fd) != 0)
            return fail(fmt::format("cannot flush the update to disk: {}", errno_text(errno)));
        // Renamed while still locked, so no clean-up takes it for a stale package first.
        if (::rename(m_path.c_str(), exe.c_str()) != 0)
            return fail(fmt::format("cannot replace {}: {}", exe, errno_text(errno)));
        m_path.clear();
        // Closed before the restart: a file open for writing cannot be executed. Its bytes
        // are on disk (fsync above), so a late error of close has nothing left to lose.
        (void)::close(std::exchange(m_fd, -1));
        // Make the rename itself durable.
        int dfd = ::open(dir_and_base(exe).first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            (void)fsync(dfd);
            ::close(dfd);
        }
        return {};
    }

private:
    StagedPackage(std::string path, int fd, std::string dir)
        : m_path(std::move(path))
        , m_fd(fd)
        , m_dir(std::move(dir))
    { }

    std::string m_path;
    int m_fd = -1;
    std::string m_dir;
    uint64_t m_size = 0;
};

// ---- download ----

struct Download {
    StagedPackage* package = nullptr;
    uint64_t max_bytes = 0;
    std::optional<uint64_t> size;
    const ChunkCallback* on_chunk = nullptr;
    const CurlApi* api = nullptr;
    CURL* h = nullptr;
    DownloadGuard guard;
    long refused_status = 0;
    // Why the transfer was cut short by us, when it was.
    std::optional<std::string> stopped;
};

size_t download_header(char* p, size_t, size_t n, void* user)
{
    auto* d = static_cast<Download*>(user);
    std::string_view line(p, n);
    // A new status line (after a redirect) starts a new set of headers.
    if (line.starts_with("HTTP/")) {
        d->size.reset();
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return n;
    std::string name(line.substr(0, colon));
    for (auto& ch : name)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (name != "content-length")
        return n;
    d->size = text::parse_decimal(trim(line.substr(colon + 1)));
    return n;
}

size_t download_body(char* p, size_t, size_t n, void* user)
{
    auto* d = static_cast<Download*>(user);
    long status = 0;
    d->api->easy_getinfo(d->h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        d->refused_status = status;
        return 0;
    }
    // An announced size over the cap fails before the first byte is kept.
    if ((d->size && *d->size > d->max_bytes) || d->package->size() + n > d->max_bytes) {
        d->stopped = "update package is too large";
        return 0;
    }
    if (auto r = d->package->append({ reinterpret_cast<const uint8_t*>(p), n }); !r) {
        d->stopped = r.message();
        return 0;
    }
    if (n > 0)
        (*d->on_chunk)(n, d->size);
    return n;
}

// Called by libcurl about once a second even while nothing arrives, so a stalled server
// is noticed without a byte to wake us.
int download_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* d = static_cast<Download*>(user);
    if (auto why = d->guard.check(DownloadGuard::Clock::now(), d->package->size(), d->size)) {
        d->stopped = std::move(*why);
        return 1;
    }
    return 0;
}

// ---- the client ----

class CurlUpdateClient final : public UpdateClient {
public:
    CurlUpdateClient(UpdaterSettings settings, MinisignKey key)
        : m_settings(std::move(settings))
        , m_key(key)
    { }

    Result<std::optional<UpdateInfo>> check() override
    {
        std::optional<Error> last;
        for (const auto& endpoint : m_settings.endpoints) {
            auto text = fetch_manifest(endpoint, m_settings.user_agent);
            if (!text) {
                last = text.error();
                continue;
            }
            auto info = parse_update_manifest(*text, m_settings.current_version, update_platform_key());
            if (!info) {
                last = info.error();
                continue;
            }
            if (!is_newer(info->version, m_settings.current_version))
                return std::optional<UpdateInfo> {};
            return std::optional<UpdateInfo>(std::move(*info));
        }
        if (last)
            return *last;
        return fail("no update endpoint configured");
    }

    Result<std::unique_ptr<UpdatePackage>> download(const UpdateInfo& info, const ChunkCallback& on_chunk,
        const std::function<void()>& on_finished) override
    {
        auto api = curl_api();
        if (!api)
            return api.error();
        CurlHandle c(**api);
        char errbuf[CURL_ERROR_SIZE] = {};
        if (auto r = configure(c, info.download_url, m_settings.user_agent, errbuf); !r)
            return r.error();
        auto staging = staging_of(m_settings);
        if (!staging)
            return staging.error();
        // What killed downloads left would otherwise pile up, one package per crash.
        (void)remove_stale_packages(*staging);
        auto package = StagedPackage::create(*staging);
        if (!package)
            return package.error();

        const auto& limits = m_settings.download;
        Download d { package->get(), limits.max_bytes, std::nullopt, &on_chunk, &c.api, c.h,
            DownloadGuard(limits, DownloadGuard::Clock::now()), 0, std::nullopt };
        c.headers = c.api.slist_append(c.headers, "Accept: application/octet-stream");
        c.api.easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
        c.api.easy_setopt(c.h, CURLOPT_HEADERFUNCTION, download_header);
        c.api.easy_setopt(c.h, CURLOPT_HEADERDATA, &d);
        c.api.easy_setopt(c.h, CURLOPT_WRITEFUNCTION, download_body);
        c.api.easy_setopt(c.h, CURLOPT_WRITEDATA, &d);
        c.api.easy_setopt(c.h, CURLOPT_NOPROGRESS, 0L);
        c.api.easy_setopt(c.h, CURLOPT_XFERINFOFUNCTION, download_progress);
        c.api.easy_setopt(c.h, CURLOPT_XFERINFODATA, &d);
        CURLcode rc = c.api.easy_perform(c.h);
        long status = 0;
        c.api.easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
        if (d.refused_status != 0 || (rc == CURLE_OK && (status < 200 || status > 299)))
            return fail(fmt::format(
                "update download answered with status {}", d.refused_status ? d.refused_status : status));
        if (d.stopped)
            return fail(*d.stopped);
        if (rc != CURLE_OK)
            return fail(fmt::format("update download failed: {}", curl_failure(c.api, rc, errbuf)));
        on_finished();
        return std::unique_ptr<UpdatePackage>(std::move(package).value());
    }

    Result<void> verify(const UpdateInfo& info, const UpdatePackage& package) override
    {
        const auto* staged = dynamic_cast<const StagedPackage*>(&package);
        if (!staged)
            return fail("not a package of this update client");
        auto sig = text::base64_decode(info.signature);
        if (!sig)
            return fail("update signature is not base64");
        std::string text(sig->begin(), sig->end());
        std::optional<std::string_view> required;
        if (m_settings.require_signed_version)
            required = info.version;
        auto r = verify_minisign_file(m_key, text, staged->fd(), required);
        if (!r)
            return r.error();
        return {};
    }

    Result<void> install(const UpdateInfo&, std::unique_ptr<UpdatePackage> package) override
    {
        auto* staged = dynamic_cast<StagedPackage*>(package.get());
        if (!staged)
            return fail("not a package of this update client");
        auto exe = executable_path(ReplacedExecutable::Refuse);
        if (!exe)
            return exe.error();
        return staged->replace(*exe);
    }

private:
    UpdaterSettings m_settings;
    MinisignKey m_key;
};

class CurlUpdater final : public Updater {
public:
    explicit CurlUpdater(UpdaterSettings settings)
        : m_settings(std::move(settings))
    { }

    UpdaterBuilder builder() override
    {
        return UpdaterBuilder(
            m_settings, [](const UpdaterSettings& s) -> Result<std::unique_ptr<UpdateClient>> {
                minisign_init();
                auto key = settings_public_key(s.pubkey);
                if (!key)
                    return key.error();
                return std::unique_ptr<UpdateClient>(std::make_unique<CurlUpdateClient>(s, *key));
            });
    }

private:
    UpdaterSettings m_settings;
};

} // namespace

std::shared_ptr<Updater> make_curl_updater(UpdaterSettings settings)
{
    return std::make_shared<CurlUpdater>(std::move(settings));
}

Result<void> install_updater(GtkApp& app, const AppSpec&)
{
    auto settings = UpdaterSettings::from_context(app.context());
    // Once the app runs (a later start that hands its arguments over never gets here), off
    // the main thread: downloads killed in earlier runs may have left their packages.
    app.on_started([&app, settings] {
        app.spawn_thread([settings] {
            if (auto staging = staging_of(settings))
                (void)remove_stale_packages(*staging);
        });
    });
    app.provide<Updater>(make_curl_updater(std::move(settings)));
    return {};
}

} // namespace fw::gtk
