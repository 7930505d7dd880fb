// Small file-system helpers: reading whole files and streams, resolving paths against the
// command's working directory, and replacing private files atomically.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zelk::util {

// A relative path is taken relative to `workingDir` (when that is set); others stay as they are.
std::filesystem::path resolve(const std::filesystem::path& workingDir, const std::filesystem::path& path);

// Files are read with a size limit: nothing zelk reads (configuration, secret file, Policy
// sources, manifests, fixtures, input files) comes near it, and an endless file or device can
// never exhaust memory.
inline constexpr size_t kMaxReadBytes = 16u * 1024u * 1024u;

// The whole file, or nullopt when it does not exist. Only regular files are read: a device,
// FIFO or socket is refused at once ("open PATH: not a regular file"), without waiting for a
// writer. Names holding a NUL byte are refused. A longer file than `limit` fails with
// "read PATH: larger than 16 MiB"; running out of memory is an error too, never an exception. Other failures read like
// "open /x/config.json: permission denied" (the path as given).
// Messages name `shownPath` when it is given, else `path`.
Result<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path, std::string_view shownPath = {},
                                                    size_t limit = kMaxReadBytes);

// Reads the file at `path` (resolved against `workingDir` when relative); a missing file is an
// error like "open PATH: no such file or directory". Messages name `path` as the user gave it.
Result<std::string> readWholeFile(const std::filesystem::path& workingDir, std::string_view path,
                                  size_t limit = kMaxReadBytes);

// The whole of a stream (standard input, in practice); a null stream reads as empty. At most
// `limit` bytes ("read standard input: larger than 16 MiB").
Result<std::string> readWholeStream(std::istream* in, size_t limit = kMaxReadBytes);

// Replaces `path` with `bytes` so that readers see the old file or the complete new one, never
// a part: missing directories are made with mode 0700, the bytes go to a new file with mode
// 0600 in the same directory, are flushed to stable storage and renamed over the target. The
// new file has no name until just before the rename (O_TMPFILE, then a link as ".zelk-*.tmp"),
// so a writer killed half-way leaves no copy of private data behind; where the file system
// cannot do that, a named ".zelk-*.tmp" file is used. Such files left by killed writers are
// removed on the next write into the directory. On failure the temporary file is removed and
// the target is left as it was.
Status atomicWritePrivateFile(const std::filesystem::path& path, std::string_view bytes);

// "<op> <path>: <reason>" for the current errno, in the program's lower-case style.
Error systemError(std::string_view op, const std::string& path, int errnum);

}  // namespace zelk::util
