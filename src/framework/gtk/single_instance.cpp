// Single instance when there is no session bus (GApplication is then silently
// non-unique): an flock'd file in the user's runtime directory says who runs, and a unix
// socket next to it carries a later start's argv and working directory to it. Only a
// peer of the same user is heard.
#include "framework/gtk/gtk_private.h"
#include "framework/json.h"

#include <gio/gunixsocketaddress.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace fw::gtk {

namespace {

constexpr std::size_t MAX_MESSAGE = 1 << 20;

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
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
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

struct Reader {
    GtkApp* app;
    GSocketConnection* connection;
    std::string data;
    char buffer[4096];
};

void finish_reader(Reader* reader)
{
    auto message = parse_json(reader->data);
    if (message.is_object() && message["args"].is_array() && message["cwd"].is_string()) {
        std::vector<std::string> args;
        for (auto& a : message["args"]) {
            if (a.is_string())
                args.push_back(a.get<std::string>());
        }
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(reader->connection));
        g_output_stream_write(out, "1", 1, nullptr, nullptr);
        reader->app->dispatch_second_instance(std::move(args), message["cwd"].get<std::string>());
    }
    g_io_stream_close(G_IO_STREAM(reader->connection), nullptr, nullptr);
    g_object_unref(reader->connection);
    delete reader;
}

void read_more(Reader* reader);

void on_read(GObject* stream, GAsyncResult* result, gpointer data)
{
    auto* reader = static_cast<Reader*>(data);
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
    if (n > 0 && reader->data.size() + std::size_t(n) <= MAX_MESSAGE) {
        reader->data.append(reader->buffer, std::size_t(n));
        read_more(reader);
        return;
    }
    if (n < 0 || reader->data.size() + std::size_t(std::max<gssize>(n, 0)) > MAX_MESSAGE)
        reader->data.clear();
    finish_reader(reader);
}

void read_more(Reader* reader)
{
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(reader->connection));
    g_input_stream_read_async(
        in, reader->buffer, sizeof(reader->buffer), G_PRIORITY_DEFAULT, nullptr, on_read, reader);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data)
{
    GSocket* socket = g_socket_connection_get_socket(connection);
    GCredentials* credentials = g_socket_get_credentials(socket, nullptr);
    bool same_user = credentials && g_credentials_get_unix_user(credentials, nullptr) == getuid();
    if (credentials)
        g_object_unref(credentials);
    if (!same_user) {
        log::warn(LOG_TARGET, "single instance: ignored a start of another user");
        return TRUE;
    }
    auto* reader
        = new Reader { static_cast<GtkApp*>(data), G_SOCKET_CONNECTION(g_object_ref(connection)), {}, {} };
    read_more(reader);
    return TRUE;
}

} // namespace

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::acquire(
    const std::string& identifier, const std::vector<std::string>& args, bool& forwarded)
{
    forwarded = false;
    auto dir = runtime_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto lock_path = (dir / (identifier + ".lock")).string();
    auto socket_path = (dir / (identifier + ".sock")).string();

    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        log::warn(LOG_TARGET, "single instance: cannot open {}: {}", lock_path, g_strerror(errno));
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
    GSocketAddress* address = g_unix_socket_address_new(m_socket_path.c_str());
    m_service = GObjectPtr<GSocketService>(g_socket_service_new());
    GError* error = nullptr;
    // Only the user may connect: the socket file is private.
    mode_t old = ::umask(0077);
    bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(m_service.get()), address, G_SOCKET_TYPE_STREAM,
        G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
    ::umask(old);
    g_object_unref(address);
    if (!ok) {
        log::warn(LOG_TARGET, "single instance: cannot listen on {}: {}", m_socket_path,
            error ? error->message : "");
        g_clear_error(&error);
        m_service.reset();
        return;
    }
    g_signal_connect(m_service.get(), "incoming", G_CALLBACK(on_incoming), &app);
    g_socket_service_start(m_service.get());
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (m_service) {
        g_socket_service_stop(m_service.get());
        g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
        ::unlink(m_socket_path.c_str());
    }
    if (m_lock_fd >= 0)
        ::close(m_lock_fd);
}

} // namespace fw::gtk
