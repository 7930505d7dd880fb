// Reading whole files with messages that name the operation and the path, as in
// "open /x/y: no such file or directory" or "read /x: is a directory".
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

namespace zelk::util {

Result<std::string> readFile(const std::filesystem::path& path);
// The same, naming the file in messages as `shownAs` (the path as the user gave it).
Result<std::string> readFile(const std::filesystem::path& path, const std::string& shownAs);

// The system's text for an errno value, starting lower-case ("no such file or directory").
std::string systemErrorText(int errnum);

}  // namespace zelk::util
