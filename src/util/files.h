// Small file-system helpers: reading whole files, resolving paths against the command's
// working directory, and replacing private files atomically.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zelk::files {

// A relative path is taken relative to `workingDir` (when that is set); others stay as they are.
std::filesystem::path resolve(const std::filesystem::path& workingDir, const std::filesystem::path& path);

// The whole file, or nullopt when it does not exist. Other failures read like
// "open /x/config.json: permission denied" (the path as given).
// Messages name `shownPath` when it is given, else `path`.
Result<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path, std::string_view shownPath = {});

// Replaces `path` with `bytes` so that readers see the old file or the complete new one, never
// a part: missing directories are made with mode 0700, the bytes go to a new ".zelk-*.tmp" file
// with mode 0600 in the same directory, are flushed to stable storage and renamed over the
// target. On failure the temporary file is removed and the target is left as it was.
Status atomicWritePrivateFile(const std::filesystem::path& path, std::string_view bytes);

// "<op> <path>: <reason>" for the current errno, in the program's lower-case style.
Error systemError(std::string_view op, const std::string& path, int errnum);

}  // namespace zelk::files
