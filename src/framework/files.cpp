#include "framework/files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

namespace {

Error too_large(std::size_t max_bytes)
{
    return fail("larger than " + std::to_string(max_bytes) + " bytes");
}

// An open descriptor of a regular file of at most max_bytes by its size, -1 when there is
// none; the errors of read_state_file.
Result<int> open_regular(const std::filesystem::path& path, std::size_t max_bytes)
{
    // Non-blocking: a pipe put at the name must not hold the caller until someone writes.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return -1;
        return fail(std::strerror(errno));
    }
    struct stat st { };
    const char* refused = nullptr;
    if (::fstat(fd, &st) != 0)
        refused = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        refused = S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file";
    if (refused) {
        ::close(fd);
        return fail(refused);
    }
    // A huge file (a sparse one costs nothing on disk) would keep the caller reading for
    // as long as it is large, and the callers read before the window shows.
    if (std::uintmax_t(st.st_size) > max_bytes) {
        ::close(fd);
        return too_large(max_bytes);
    }
    return fd;
}

// The directory the file goes in, made with its missing parents.
Result<std::filesystem::path> parent_made(const std::filesystem::path& path)
{
    auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return fail(ec.message());
    return dir;
}

} // namespace

Result<bool> read_state_file_chunks(const std::filesystem::path& path, std::size_t max_bytes,
    const std::function<void(std::string_view)>& sink)
{
    auto opened = open_regular(path, max_bytes);
    if (!opened)
        return opened.error();
    const int fd = *opened;
    if (fd < 0)
        return false;
    char buffer[16384];
    std::size_t total = 0;
    Result<bool> result = true;
    while (true) {
        // The file may grow while it is read: one byte past the bound is enough to tell.
        const std::size_t left = max_bytes - total;
        auto n = ::read(fd, buffer, left < sizeof buffer ? left + 1 : sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = fail(std::strerror(errno));
            break;
        }
        if (n == 0)
            break;
        if (std::size_t(n) > left) {
            result = too_large(max_bytes);
            break;
        }
        total += std::size_t(n);
        sink(std::string_view(buffer, std::size_t(n)));
    }
    ::close(fd);
    return result;
}

Result<std::optional<std::string>> read_state_file(const std::filesystem::path& path, std::size_t max_bytes)
{
    std::string content;
    auto read
        = read_state_file_chunks(path, max_bytes, [&](std::string_view piece) { content.append(piece); });
    if (!read)
        return read.error();
    if (!*read)
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(content));
}

Result<int> open_append_file(const std::filesystem::path& path)
{
    if (auto dir = parent_made(path); !dir)
        return dir.error();
    // Non-blocking: a pipe without a reader fails at once, one with a reader is refused below.
    int fd = ::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP)
            return fail("a symbolic link, not followed");
        if (errno == ENXIO)
            return fail("not a regular file");
        return fail(std::strerror(errno));
    }
    struct stat st { };
    const char* refused = nullptr;
    if (::fstat(fd, &st) != 0)
        refused = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        refused = "not a regular file";
    else if (st.st_nlink > 1)
        refused = "a file with other names (hard links)";
    if (refused) {
        ::close(fd);
        return fail(refused);
    }
    if ((st.st_mode & 07777) != 0600)
        (void)::fchmod(fd, 0600);
    if (int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content)
{
    auto made = parent_made(path);
    if (!made)
        return made.error();
    const auto& dir = *made;
    // One temporary name per file, so a crash leaves at most one stray file behind, replaced
    // by the next write. Whatever is at that name is removed first and the file is made anew
    // (O_EXCL), so a symlink placed there is never written through. Each file has one writer.
    std::string tmp = path.string() + ".tmp";
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
        return fail(std::strerror(errno));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(std::strerror(errno));
    auto give_up = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(std::strerror(err));
    };
    while (!content.empty()) {
        auto n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return give_up(n < 0 ? errno : EIO);
        content.remove_prefix(std::size_t(n));
    }
    // The rename must never publish a name whose bytes are not yet on disk.
    if (::fsync(fd) != 0)
        return give_up(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(std::strerror(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(std::strerror(err));
    }
    // Makes the rename itself durable; a failure here loses nothing already visible.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

} // namespace fw
