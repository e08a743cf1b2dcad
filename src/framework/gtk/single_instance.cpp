// Single instance when there is no session bus (GApplication is then silently
// non-unique): an flock'd file in the user's runtime directory says who runs, and a unix
// socket next to it carries a later start's argv and working directory to it. Only a
// peer of the same user is heard, and whoever connects without being a real start can
// neither use up the running instance's descriptors nor keep its main loop busy.
#include "framework/gtk/gtk_private.h"
#include "framework/json.h"

#include <glib-unix.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <thread>

namespace fw::gtk {

namespace {

constexpr std::size_t MAX_MESSAGE = 1 << 20;
// A real start connects, writes its message and waits for the answer: a few at a time
// is plenty. Beyond this many the oldest connection makes room, so connections that say
// nothing cannot shut out a real start (which tries again should its own be the one).
constexpr std::size_t MAX_CONNECTIONS = 32;
// A real start's message comes at once; a connection with no whole message after this
// long is dropped.
constexpr guint MESSAGE_SECONDS = 3;
// With no descriptor left to accept with, the listener would be ready again at once:
// it rests this long (or until a connection of ours closes) before it tries again.
constexpr guint EXHAUSTED_RETRY_MS = 500;

bool unix_address(const std::string& path, sockaddr_un& addr)
{
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::filesystem::path runtime_dir()
{
    // GLib falls back to the cache directory when XDG_RUNTIME_DIR is unset.
    return std::filesystem::path(g_get_user_runtime_dir());
}

bool send_all(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

bool forward(const std::string& socket_path, const std::string& message)
{
    sockaddr_un addr;
    if (!unix_address(socket_path, addr))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && send_all(fd, message);
    if (ok) {
        ::shutdown(fd, SHUT_WR);
        // Wait for the running instance to take it, so that it is not lost when we exit.
        char ack = 0;
        ok = ::recv(fd, &ack, 1, 0) == 1;
    }
    ::close(fd);
    return ok;
}

// What a later start sent, once it is whole: its argv and working directory.
bool parse_start(const std::string& text, std::vector<std::string>& args, std::string& cwd)
{
    auto message = parse_json(text);
    if (!message.is_object() || !message["args"].is_array() || !message["cwd"].is_string())
        return false;
    for (auto& a : message["args"]) {
        if (a.is_string())
            args.push_back(a.get<std::string>());
    }
    cwd = message["cwd"].get<std::string>();
    return true;
}

} // namespace

// Takes later starts' connections on the listening socket, on the main loop. A
// connection is read as it becomes readable and answered once its writer has shut it.
class StartListener {
public:
    StartListener(GtkApp& app, int fd)
        : m_app(app)
        , m_fd(fd)
    {
        watch();
    }
    StartListener(const StartListener&) = delete;
    StartListener& operator=(const StartListener&) = delete;
    ~StartListener()
    {
        if (m_watch)
            g_source_remove(m_watch);
        if (m_rest)
            g_source_remove(m_rest);
        m_rest = 0;
        while (!m_connections.empty())
            drop(m_connections.front().get());
        ::close(m_fd);
    }

private:
    struct Connection {
        StartListener* owner;
        int fd;
        guint watch = 0;
        guint deadline = 0;
        std::string data;
    };

    void watch()
    {
        // Below the connections' priority: a connection that has its message waiting is
        // read before a new one can push it out.
        m_watch = g_unix_fd_add_full(G_PRIORITY_DEFAULT_IDLE, m_fd, G_IO_IN, on_listener, this, nullptr);
    }

    static gboolean on_listener(gint, GIOCondition, gpointer data)
    {
        auto* self = static_cast<StartListener*>(data);
        // Taking at most this many per turn, none taken now is pushed out before it is read.
        for (std::size_t taken = 0; taken < MAX_CONNECTIONS;) {
            int fd = ::accept4(self->m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                self->m_exhausted = false;
                self->take(fd);
                ++taken;
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                self->rest(errno);
                return G_SOURCE_REMOVE;
            }
            break;
        }
        return G_SOURCE_CONTINUE;
    }

    void rest(int error)
    {
        if (!m_exhausted)
            log::warn(LOG_TARGET, "single instance: cannot take a later start now: {}", g_strerror(error));
        m_exhausted = true;
        m_watch = 0;
        m_rest = g_timeout_add(EXHAUSTED_RETRY_MS, on_rested, this);
    }

    static gboolean on_rested(gpointer data)
    {
        auto* self = static_cast<StartListener*>(data);
        self->m_rest = 0;
        self->watch();
        return G_SOURCE_REMOVE;
    }

    void take(int fd)
    {
        ucred peer {};
        socklen_t size = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
            log::warn(LOG_TARGET, "single instance: ignored a start of another user");
            ::close(fd);
            return;
        }
        if (m_connections.size() >= MAX_CONNECTIONS)
            drop(m_connections.front().get());
        auto& c = m_connections.emplace_back(new Connection { this, fd, 0, 0, {} });
        c->watch = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, on_readable, c.get(), nullptr);
        c->deadline
            = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, MESSAGE_SECONDS, on_deadline, c.get(), nullptr);
    }

    static gboolean on_readable(gint fd, GIOCondition, gpointer data)
    {
        auto* c = static_cast<Connection*>(data);
        char buffer[4096];
        for (;;) {
            auto n = ::read(fd, buffer, sizeof buffer);
            if (n > 0 && c->data.size() + std::size_t(n) <= MAX_MESSAGE) {
                c->data.append(buffer, std::size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return G_SOURCE_CONTINUE;
            if (n == 0)
                c->owner->finish(c);
            else
                c->owner->drop(c);
            return G_SOURCE_REMOVE;
        }
    }

    static gboolean on_deadline(gpointer data)
    {
        auto* c = static_cast<Connection*>(data);
        c->deadline = 0;
        c->owner->drop(c);
        return G_SOURCE_REMOVE;
    }

    // The writer has shut its side: the message is whole.
    void finish(Connection* c)
    {
        std::vector<std::string> args;
        std::string cwd;
        bool ok = parse_start(c->data, args, cwd);
        // The start waits for this before it exits, so that its message is not lost; one that
        // went away first loses nothing by it.
        if (ok && ::send(c->fd, "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)
            log::warn(LOG_TARGET, "a later start was not told that its arguments arrived: {}",
                std::strerror(errno));
        drop(c);
        if (ok)
            m_app.second_start(std::move(args), std::move(cwd));
    }

    void drop(Connection* c)
    {
        if (c->watch)
            g_source_remove(c->watch);
        if (c->deadline)
            g_source_remove(c->deadline);
        ::close(c->fd);
        m_connections.remove_if([c](const auto& p) { return p.get() == c; });
        // A descriptor is free again.
        if (m_rest) {
            g_source_remove(m_rest);
            m_rest = 0;
            watch();
        }
    }

    GtkApp& m_app;
    int m_fd;
    guint m_watch = 0;
    guint m_rest = 0;
    bool m_exhausted = false;
    std::list<std::unique_ptr<Connection>> m_connections; // the oldest first
};

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::acquire(
    const std::string& identifier, const std::vector<std::string>& args, bool& forwarded)
{
    forwarded = false;
    auto dir = runtime_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto lock_path = (dir / (identifier + ".lock")).string();
    auto socket_path = (dir / (identifier + ".sock")).string();

    // Only ever locked, never written; still, a link planted at the name is not followed
    // and a pipe there is not waited on.
    int fd
        = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    struct stat st { };
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd < 0) {
        log::warn(LOG_TARGET, "single instance: cannot open {}: {}", log::escaped(lock_path),
            errno == EINVAL ? "not a regular file" : g_strerror(errno));
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        auto lock = std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock);
        lock->m_lock_fd = fd;
        lock->m_socket_path = socket_path;
        return lock;
    }
    ::close(fd);

    Json message = { { "args", args }, { "cwd", std::filesystem::current_path(ec).string() } };
    auto text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The running instance may still be on its way to listening.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (forward(socket_path, text)) {
            forwarded = true;
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    log::warn(LOG_TARGET, "single instance: the running instance does not answer; starting anyway");
    return nullptr;
}

void SingleInstanceLock::listen(GtkApp& app)
{
    ::unlink(m_socket_path.c_str());
    sockaddr_un addr;
    if (!unix_address(m_socket_path, addr)) {
        log::warn(
            LOG_TARGET, "single instance: the socket path is too long: {}", log::escaped(m_socket_path));
        return;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Only the user may connect: the socket file is private.
    mode_t old = ::umask(0077);
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0
        && ::listen(fd, SOMAXCONN) == 0;
    int error = errno;
    ::umask(old);
    if (!ok) {
        log::warn(LOG_TARGET, "single instance: cannot listen on {}: {}", log::escaped(m_socket_path),
            g_strerror(error));
        if (fd >= 0)
            ::close(fd);
        return;
    }
    m_listener = std::make_unique<StartListener>(app, fd);
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (m_listener) {
        m_listener.reset();
        ::unlink(m_socket_path.c_str());
    }
    if (m_lock_fd >= 0)
        ::close(m_lock_fd);
}

} // namespace fw::gtk
