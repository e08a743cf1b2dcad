/* A disk that is slow to finish one file, for the binary under test (LD_PRELOAD): renaming
 * a file onto a name that ends in $HOLD_RENAME_SUFFIX waits until the test writes a byte to
 * the named pipe $HOLD_RENAME_PIPE, then goes on. Every other rename is left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int held(const char* to)
{
    const char* suffix = getenv("HOLD_RENAME_SUFFIX");
    if (!suffix || !*suffix || !getenv("HOLD_RENAME_PIPE"))
        return 0;
    size_t n = strlen(suffix), m = strlen(to);
    return m >= n && strcmp(to + m - n, suffix) == 0;
}

int rename(const char* from, const char* to)
{
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    if (held(to)) {
        /* Blocks until the test opens the pipe to write. */
        int fd = open(getenv("HOLD_RENAME_PIPE"), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char c;
            while (read(fd, &c, 1) < 0 && errno == EINTR)
                ;
            close(fd);
        }
    }
    return real(from, to);
}
