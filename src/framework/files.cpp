#include "framework/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

namespace detail {

Result<int> open_regular(const std::filesystem::path& path)
{
    // Non-blocking: a pipe put at the name must not hold the caller until someone writes.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return -1;
        return fail(std::strerror(errno));
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        auto error = fail(std::strerror(errno));
        ::close(fd);
        return error;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file");
    }
    return fd;
}

Result<std::size_t> read_some(int fd, char* buffer, std::size_t size)
{
    while (true) {
        auto n = ::read(fd, buffer, size);
        if (n >= 0)
            return std::size_t(n);
        if (errno != EINTR)
            return fail(std::strerror(errno));
    }
}

void close_fd(int fd)
{
    ::close(fd);
}

} // namespace detail

namespace {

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

Result<std::optional<std::string>> read_state_file(const std::filesystem::path& path, std::size_t max_bytes)
{
    std::string content;
    bool too_large = false;
    auto read = read_state_file_chunks(path, [&](std::string_view piece) {
        // The file may grow while it is read: the bound is on what is read, not on its size.
        if (too_large || content.size() + piece.size() > max_bytes)
            too_large = true;
        else
            content.append(piece);
    });
    if (!read)
        return read.error();
    if (!*read)
        return std::optional<std::string>();
    if (too_large)
        return fail("larger than " + std::to_string(max_bytes) + " bytes");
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
