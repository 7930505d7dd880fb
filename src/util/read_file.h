// Reading a whole file, with errors in the form "open PATH: no such file or directory".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zelk::util {

// Reads the file at `path` (resolved against `workingDir` when relative). Messages name
// `path` as the user gave it.
Result<std::string> readWholeFile(const std::filesystem::path& workingDir, std::string_view path);

// The whole of a stream (standard input, in practice).
Result<std::string> readWholeStream(std::istream* in);

}  // namespace zelk::util
