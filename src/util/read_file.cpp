#include "util/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <iterator>

namespace zelk::util {
namespace {

// strerror's text with a lower-case first letter, as messages here read.
std::string errnoText(int err) {
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

}  // namespace

Result<std::string> readWholeFile(const std::filesystem::path& workingDir, std::string_view path) {
    std::filesystem::path full(path);
    if (full.is_relative() && !workingDir.empty()) full = workingDir / full;
    const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error("open " + std::string(path) + ": " + errnoText(errno));
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return Error("read " + std::string(path) + ": " + errnoText(err));
        }
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

Result<std::string> readWholeStream(std::istream* in) {
    if (in == nullptr) return std::string();
    std::string data{std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>()};
    if (in->bad()) return Error("read standard input: input error");
    return data;
}

}  // namespace zelk::util
