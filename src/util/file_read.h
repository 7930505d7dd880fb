// Reading whole files with messages that name the operation and the path, as in
// "open /x/y: no such file or directory" or "read /x: is a directory".
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

namespace zelk::util {

Result<std::string> readFile(const std::filesystem::path& path);

// The system's text for an errno value, starting lower-case ("no such file or directory").
std::string systemErrorText(int errnum);

}  // namespace zelk::util
