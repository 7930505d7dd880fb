/*
 * Reads a file or a stream whole into a string, treating a missing file as an error and a null
 * stream as empty.
 */
#include "util/read_file.h"

#include <cerrno>
#include <istream>
#include <iterator>

#include "util/files.h"

namespace zelk::util {

Result<std::string> readWholeFile(const std::filesystem::path& workingDir, std::string_view path) {
    auto data = files::readFileIfExists(files::resolve(workingDir, std::filesystem::path(path)), path);
    if (!data) return data.error();
    // Absence arrives as an empty optional, not an error, so ENOENT is supplied here.
    if (!*data) return files::systemError("open", std::string(path), ENOENT);
    return std::move(**data);
}

Result<std::string> readWholeStream(std::istream* in) {
    if (in == nullptr) return std::string();
    std::string data{std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>()};
    if (in->bad()) return Error("read standard input: input error");
    return data;
}

}  // namespace zelk::util
