#include "util/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <istream>
#include <iterator>
#include <new>
#include <random>
#include <vector>

#include "util/text.h"

namespace zelk::util {

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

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

namespace {

std::string sizeText(size_t bytes) {
    if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

Error tooLarge(std::string_view what, size_t limit) {
    return Error("read " + std::string(what) + ": larger than " + sizeText(limit));
}

// Files are read with a size limit: nothing zelk reads (configuration, secret file, Policy
// sources, manifests, fixtures, input files) comes near it, and an endless file or device can
// never exhaust memory.
constexpr size_t kMaxReadBytes = 16u * 1024u * 1024u;

}  // namespace

// Only regular files are read: a device, FIFO or socket is refused at once ("open PATH: not a
// regular file"), without waiting for a writer, and names holding a NUL byte are refused. A
// file longer than the limit fails with "read PATH: larger than 16 MiB"; running out of memory
// is an error too, never an exception.
Result<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path, std::string_view shownPath) {
    const size_t limit = kMaxReadBytes;
    const std::string name = shownPath.empty() ? path.string() : std::string(shownPath);
    // The C library would read the name only up to the NUL: a different file.
    if (path.native().find('\0') != std::string::npos)
        return Error("open " + text::quote(name) + ": name contains a NUL byte");
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer;
    // no controlling terminal taken from a device.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return systemError("open", name, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return systemError("stat", name, errno);
    if (S_ISDIR(st.st_mode)) return systemError("read", name, EISDIR);
    if (!S_ISREG(st.st_mode)) return Error("open " + name + ": not a regular file");
    try {
        std::string data;
        if (st.st_size > 0) data.reserve(std::min(static_cast<size_t>(st.st_size), limit) + 1);
        char buf[65536];
        for (;;) {
            // One byte past the limit tells a file of exactly the limit from a longer one.
            const size_t want = std::min(sizeof buf, limit + 1 - data.size());
            ssize_t n = ::read(fd.get(), buf, want);
            if (n < 0) {
                if (errno == EINTR) continue;
                return systemError("read", name, errno);
            }
            if (n == 0) break;
            data.append(buf, static_cast<size_t>(n));
            if (data.size() > limit) return tooLarge(name, limit);
        }
        return std::optional<std::string>(std::move(data));
    } catch (const std::bad_alloc&) {
        return Error("read " + name + ": out of memory");
    }
}

Result<std::string> readWholeFile(const std::filesystem::path& workingDir, std::string_view path) {
    auto data = readFileIfExists(resolve(workingDir, std::filesystem::path(path)), path);
    if (!data) return data.error();
    if (!*data) return systemError("open", std::string(path), ENOENT);
    return std::move(**data);
}

Result<std::string> readWholeStream(std::istream* in) {
    if (in == nullptr) return std::string();
    const size_t limit = kMaxReadBytes;
    try {
        std::string data;
        char buf[65536];
        while (*in) {
            in->read(buf, static_cast<std::streamsize>(std::min(sizeof buf, limit + 1 - data.size())));
            data.append(buf, static_cast<size_t>(in->gcount()));
            if (data.size() > limit) return tooLarge("standard input", limit);
        }
        if (in->bad()) return Error("read standard input: input error");
        return data;
    } catch (const std::bad_alloc&) {
        return Error("read standard input: out of memory");
    }
}

namespace {

constexpr std::string_view kTempPrefix = ".zelk-";
constexpr std::string_view kTempSuffix = ".tmp";

// ".zelk-" + six characters of mkstemp's alphabet + ".tmp": only names this routine makes.
bool isOwnTempName(std::string_view name) {
    if (name.size() != kTempPrefix.size() + 6 + kTempSuffix.size()) return false;
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
    for (char c : name.substr(kTempPrefix.size(), 6)) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Temporary copies that a writer killed before its rename left behind. They hold private
// data, so they go on the next write into the same directory. Best effort.
void removeStaleTempFiles(const std::filesystem::path& dir) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        if (!isOwnTempName(e->d_name)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            ::unlinkat(::dirfd(d), e->d_name, 0);
        }
    }
    ::closedir(d);
}

// A name for the finished file next to the target, made from random characters.
std::string randomTempName(const std::filesystem::path& dir) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string name(kTempPrefix);
    for (int i = 0; i < 6; ++i) name += alphabet[random() % (sizeof alphabet - 1)];
    name += kTempSuffix;
    return ((dir.empty() ? std::filesystem::path(".") : dir) / name).string();
}

// Gives the unnamed file `fd` the name `name`. Tries the direct form first (it needs a
// privilege), then the /proc link to the descriptor.
int linkUnnamed(int fd, const std::string& name) {
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

enum class Attempt { Done, Failed, Retry };

// One write through an unnamed temporary file: until the link just before the rename no
// name exists, so a writer killed at any earlier moment leaves nothing behind.
// Retry: the file system has no unnamed files (or no way to link one).
Attempt writeUnnamed(const std::filesystem::path& dir, const std::filesystem::path& path, std::string_view bytes,
                     Status& result) {
    FileDescriptor fd(::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd.get() < 0) return Attempt::Retry;
    const std::string shown = (dir.empty() ? std::filesystem::path(".") : dir).string();
    if (::fchmod(fd.get(), 0600) != 0) return result = systemError("chmod", shown, errno), Attempt::Failed;
    if (auto s = writeAll(fd.get(), bytes, shown); !s) return result = s, Attempt::Failed;
    if (::fsync(fd.get()) != 0) return result = systemError("sync", shown, errno), Attempt::Failed;
    // The link and rename are retried when another writer's clean-up removed the name between them.
    for (int tries = 0; tries < 5; ++tries) {
        const std::string tempName = randomTempName(dir);
        if (linkUnnamed(fd.get(), tempName) != 0) {
            if (errno == EEXIST) continue;
            return Attempt::Retry;
        }
        if (::rename(tempName.c_str(), path.c_str()) == 0) {
            if (fd.close() != 0) return result = systemError("close", path.string(), errno), Attempt::Failed;
            return Attempt::Done;
        }
        const int err = errno;
        ::unlink(tempName.c_str());
        if (err != ENOENT) {
            result = Error("rename " + tempName + " " + path.string() + ": " + lowerFirst(std::strerror(err)));
            return Attempt::Failed;
        }
    }
    result = Error("rename " + path.string() + ": temporary file kept disappearing");
    return Attempt::Failed;
}

// The same through a named temporary file, for file systems without unnamed ones.
// `vanished`: another writer's clean-up removed the file before the rename.
Status writeNamed(const std::filesystem::path& dir, const std::filesystem::path& path, std::string_view bytes,
                  bool& vanished) {
    vanished = false;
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
        vanished = err == ENOENT;
        return fail(Error("rename " + tempName + " " + path.string() + ": " + lowerFirst(std::strerror(err))));
    }
    return {};
}

}  // namespace

Status atomicWritePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
    if (path.native().find('\0') != std::string::npos) {
        return Error("open " + text::quote(path.native()) + ": name contains a NUL byte");
    }
    std::filesystem::path dir = path.parent_path();
    if (auto s = makeDirectories(dir); !s) return s;
    removeStaleTempFiles(dir);

    Status result;
    switch (writeUnnamed(dir, path, bytes, result)) {
        case Attempt::Done:
            break;
        case Attempt::Failed:
            return result;
        case Attempt::Retry: {
            bool vanished = false;
            Status named;
            for (int tries = 0; tries < 5; ++tries) {
                named = writeNamed(dir, path, bytes, vanished);
                if (!vanished) break;
            }
            if (!named) return named;
            break;
        }
    }
    syncDirectory(dir);
    return {};
}

TempDirectory::~TempDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

TempDirectory& TempDirectory::operator=(TempDirectory&& other) noexcept {
    if (this != &other) {
        TempDirectory old(std::move(*this));
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

Result<TempDirectory> makeTempDirectory(const std::filesystem::path& parent, std::string_view prefix) {
    const std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp makes the directory with mode 0700; it fills in the name even when it fails.
    std::string name = pattern;
    if (::mkdtemp(name.data()) == nullptr) return systemError("mkdir", pattern, errno);
    return TempDirectory(std::filesystem::path(name));
}

}  // namespace zelk::util
