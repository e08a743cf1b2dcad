// State files: small files of the app's own that anyone may have replaced, truncated or
// filled with anything. Reading never blocks on a pipe or device and never takes more than
// a bound; writing never leaves a half-written file behind, whenever the process dies.
#pragma once

#include "framework/result.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// The whole content of a regular file (symlinks followed) of at most max_bytes. None when
// there is no file (the name or a link's target missing); an error when the path is
// something else (a directory, a pipe, a device, a loop of links, a parent that is a file),
// larger than max_bytes, or cannot be read. A file larger than the bound is refused by its
// size, and one that grows while it is read at the bound: never read to its end.
Result<std::optional<std::string>> read_state_file(const std::filesystem::path& path, std::size_t max_bytes);

// Calls sink with each piece of a regular file, in order, with the same bound and errors as
// read_state_file. After an error the sink may have had some pieces: what it made of them
// is to be dropped.
Result<bool> read_state_file_chunks(const std::filesystem::path& path, std::size_t max_bytes,
    const std::function<void(std::string_view)>& sink);

// Replaces the file with content: written to a temporary sibling ("<name>.tmp"), flushed to disk, then
// renamed over the old name (which, when it is a symlink, is replaced, not followed). A
// crash at any moment leaves either the old or the new content under the name. Creates
// missing parent directories.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content);

// A descriptor (close-on-exec) for appending to the file, made with mode 0600 (and its
// missing parent directories) when missing, and only when it is a regular file of its own: a symlink at the
// name is an error, never followed, and so is a file with other names (hard links), which every line written
// would change as well; a pipe, a device or a directory is an error at once, never a wait. An existing file
// is made private (0600) before anything is written to it.
Result<int> open_append_file(const std::filesystem::path& path);

} // namespace fw
