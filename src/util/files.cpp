#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <iterator>
#include <vector>

namespace zelk::util {

namespace {

// Closes the descriptor once, on every path out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int close() {
        int rc = 0;
        if (fd_ >= 0) rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

std::string lowerFirst(std::string s) {
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

// mkdir -p with mode 0700 for every directory it creates; existing ones are left alone.
Status makeDirectories(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return systemError("mkdir", dir.string(), ENOTDIR);
    }
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto s = makeDirectories(dir.parent_path()); !s) return s;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return systemError("mkdir", dir.string(), errno);
    return {};
}

Status writeAll(int fd, std::string_view bytes, const std::string& name) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("write", name, errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Makes the rename itself durable. Some file systems cannot sync a directory; the new file is
// in place either way, so this is best effort.
void syncDirectory(const std::filesystem::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

Error systemError(std::string_view op, const std::string& path, int errnum) {
    return Error(std::string(op) + " " + path + ": " + lowerFirst(std::strerror(errnum)));
}

std::filesystem::path resolve(const std::filesystem::path& workingDir, const std::filesystem::path& path) {
    if (path.is_absolute() || workingDir.empty()) return path;
    return workingDir / path;
}

Result<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path, std::string_view shownPath) {
    const std::string name = shownPath.empty() ? path.string() : std::string(shownPath);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return systemError("open", name, errno);
    }
    std::string data;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("read", name, errno);
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    return std::optional<std::string>(std::move(data));
}

Result<std::string> readWholeFile(const std::filesystem::path& workingDir, std::string_view path) {
    auto data = readFileIfExists(resolve(workingDir, std::filesystem::path(path)), path);
    if (!data) return data.error();
    if (!*data) return systemError("open", std::string(path), ENOENT);
    return std::move(**data);
}

Result<std::string> readWholeStream(std::istream* in) {
    if (in == nullptr) return std::string();
    std::string data{std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>()};
    if (in->bad()) return Error("read standard input: input error");
    return data;
}

Status atomicWritePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path dir = path.parent_path();
    if (auto s = makeDirectories(dir); !s) return s;

    std::string pattern = ((dir.empty() ? std::filesystem::path(".") : dir) / ".zelk-XXXXXX.tmp").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FileDescriptor fd(::mkstemps(name.data(), 4));
    if (fd.get() < 0) return systemError("open", pattern, errno);
    std::string tempName(name.data());

    auto fail = [&](Error err) -> Status {
        fd.close();
        ::unlink(tempName.c_str());
        return err;
    };
    if (::fchmod(fd.get(), 0600) != 0) return fail(systemError("chmod", tempName, errno));
    if (auto s = writeAll(fd.get(), bytes, tempName); !s) return fail(s.error());
    if (::fsync(fd.get()) != 0) return fail(systemError("sync", tempName, errno));
    if (fd.close() != 0) return fail(systemError("close", tempName, errno));
    if (::rename(tempName.c_str(), path.c_str()) != 0) {
        int err = errno;
        return fail(Error("rename " + tempName + " " + path.string() + ": " +
                          lowerFirst(std::strerror(err))));
    }
    syncDirectory(dir);
    return {};
}

}  // namespace zelk::util
