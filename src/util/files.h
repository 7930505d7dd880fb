// Small file-system helpers: reading whole files and streams, resolving paths against the
// command's working directory, and replacing private files atomically.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace zelk::util {

// A relative path is taken relative to `workingDir` (when that is set); others stay as they are.
std::filesystem::path resolve(const std::filesystem::path& workingDir, const std::filesystem::path& path);

// A regular file this process may run (symbolic links followed).
bool isExecutableFile(const std::string& path);

// The whole file, or nullopt when it does not exist. Other failures read like
// "open /x/config.json: permission denied" (the path as given).
// Messages name `shownPath` when it is given, else `path`.
Result<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path, std::string_view shownPath = {});

// Reads the file at `path` (resolved against `workingDir` when relative); a missing file is an
// error like "open PATH: no such file or directory". Messages name `path` as the user gave it.
Result<std::string> readWholeFile(const std::filesystem::path& workingDir, std::string_view path);

// The whole of a stream (standard input, in practice); a null stream reads as empty.
Result<std::string> readWholeStream(std::istream* in);

// Replaces `path` with `bytes` so that readers see the old file or the complete new one, never
// a part: missing directories are made with mode 0700, the bytes go to a new ".zelk-*.tmp" file
// with mode 0600 in the same directory, are flushed to stable storage and renamed over the
// target. On failure the temporary file is removed and the target is left as it was.
Status atomicWritePrivateFile(const std::filesystem::path& path, std::string_view bytes);

// A directory that is removed, with everything in it, when its holder goes (however a run ends).
// An empty holder removes nothing.
class TempDirectory {
public:
    TempDirectory() = default;
    explicit TempDirectory(std::filesystem::path path) : path_(std::move(path)) {}
    ~TempDirectory();
    TempDirectory(TempDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempDirectory& operator=(TempDirectory&& other) noexcept;
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Makes a new private directory (mode 0700) in `parent` named `prefix` and six random
// characters; fails like "mkdir /tmp/zelk-x-XXXXXX: permission denied".
Result<TempDirectory> makeTempDirectory(const std::filesystem::path& parent, std::string_view prefix);

// "<op> <path>: <reason>" for the current errno, in the program's lower-case style.
Error systemError(std::string_view op, const std::string& path, int errnum);

}  // namespace zelk::util
