/*
 * Reads a whole file into a string and turns system failures into messages naming the operation
 * and path. The short form passes the path itself as the name shown.
 */
#include "util/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace zelk::util {

std::string systemErrorText(int errnum) {
    std::string text = std::strerror(errnum);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

namespace {

Error fileError(std::string_view op, const std::string& shownAs, int errnum) {
    return Error(std::string(op) + " " + shownAs + ": " + systemErrorText(errnum));
}

}  // namespace

Result<std::string> readFile(const std::filesystem::path& path) { return readFile(path, path.string()); }

Result<std::string> readFile(const std::filesystem::path& path, const std::string& shownAs) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fileError("open", shownAs, errno);
    // Zeroed, so if fstat fails both type tests are false and reading goes on.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fileError("read", shownAs, EISDIR);
    }
    std::string data;
    // The size is only a hint: the loop reads until end of file, so a file that grows or reports 0
    // is still read whole.
    if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved because close may change errno.
            int err = errno;
            ::close(fd);
            return fileError("read", shownAs, err);
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace zelk::util
