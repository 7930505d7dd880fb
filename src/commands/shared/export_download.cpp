#include "commands/shared/export_download.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include "controlplane/transport.h"
#include "output/write.h"
#include "util/files.h"
#include "util/path.h"

namespace zelk::commands {
namespace {

using Clock = std::chrono::steady_clock;

// Named temporary files of downloads (only where the file system has no nameless files).
constexpr std::string_view kTempPrefix = ".zelk-export-";
constexpr std::string_view kTempSuffix = ".tmp";

// The new file. Its bytes go to a file without a name (or, where the file system has no such
// files, a private temporary one) in the target directory, so a failure or a killed process
// never leaves a partial file under the requested name; publishing links it there, which fails
// rather than replaces when something appeared at the name meanwhile.
class ExportFile {
public:
    ExportFile() = default;
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;
    ~ExportFile() { discard(); }

    bool isOpen() const { return fd_ >= 0; }

    // `shown` is the cleaned path as the user wrote it; messages name it.
    Status create(const Context& ctx, const std::string& shown, bool nameless) {
        shown_ = shown;
        target_ = util::resolve(ctx.workingDir, shown);
        struct stat st {};
        if (::lstat(target_.c_str(), &st) == 0) return util::systemError("open", shown_, EEXIST);
        if (errno != ENOENT) return util::systemError("open", shown_, errno);
        dir_ = target_.parent_path();
        if (dir_.empty()) dir_ = ".";

        fd_ = nameless ? ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
        if (!nameless || (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))) {
            removeStaleTempFiles();
            std::string pattern = (dir_ / (std::string(kTempPrefix) + "XXXXXX" + std::string(kTempSuffix))).string();
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            fd_ = ::mkostemps(name.data(), static_cast<int>(kTempSuffix.size()), O_CLOEXEC);
            if (fd_ >= 0) {
                tempName_ = name.data();
                // Held until the process ends: a file nobody holds was left by a killed download.
                (void)::flock(fd_, LOCK_EX | LOCK_NB);
            }
        }
        if (fd_ < 0) return util::systemError("open", shown_, errno);
        if (::fchmod(fd_, 0600) != 0) return fail("chmod");
        return {};
    }

    Status write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail("write");
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

    // Flushes the bytes to stable storage and gives them the requested name.
    Status publish() {
        if (::fsync(fd_) != 0) return fail("sync");
        int rc;
        if (tempName_.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW);
        } else {
            rc = ::link(tempName_.c_str(), target_.c_str());
        }
        if (rc != 0) {
            if (errno == EEXIST) return util::systemError("open", shown_, EEXIST);
            // No hard links here: create the name exclusively and copy the flushed bytes.
            if (auto st = copyToNewFile(); !st) return st;
        }
        syncDirectory();
        discard();
        return {};
    }

private:
    Status fail(const char* op) {
        Error err = util::systemError(op, shown_, errno);
        discard();
        return err;
    }

    Status copyToNewFile() {
        int out = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0) return util::systemError("open", shown_, errno);
        auto failCopy = [&](const char* op) -> Status {
            Error err = util::systemError(op, shown_, errno);
            ::close(out);
            ::unlink(target_.c_str());
            return err;
        };
        std::vector<char> buf(256 * 1024);
        off_t offset = 0;
        for (;;) {
            ssize_t n = ::pread(fd_, buf.data(), buf.size(), offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                return failCopy("read");
            }
            if (n == 0) break;
            offset += n;
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    return failCopy("write");
                }
                done += w;
            }
        }
        if (::fsync(out) != 0) return failCopy("sync");
        if (::close(out) != 0) {
            Error err = util::systemError("close", shown_, errno);
            ::unlink(target_.c_str());
            return err;
        }
        return {};
    }

    // Named temporary files of downloads that were killed: ours by name, regular, and locked by
    // no living process. Best effort.
    void removeStaleTempFiles() {
        DIR* d = ::opendir(dir_.c_str());
        if (d == nullptr) return;
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name = e->d_name;
            if (name.size() != kTempPrefix.size() + 6 + kTempSuffix.size() || !name.starts_with(kTempPrefix) ||
                !name.ends_with(kTempSuffix)) {
                continue;
            }
            int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                ::unlinkat(::dirfd(d), e->d_name, 0);
            }
            ::close(fd);
        }
        ::closedir(d);
    }

    // Makes the new name durable; best effort where a directory cannot be synced.
    void syncDirectory() {
        int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return;
        (void)::fsync(dfd);
        ::close(dfd);
    }

    void discard() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!tempName_.empty()) ::unlink(tempName_.c_str());
        tempName_.clear();
    }

    std::string shown_;
    std::filesystem::path target_;
    std::filesystem::path dir_;
    std::string tempName_;  // set only for a named temporary file
    int fd_ = -1;
};

std::string formatBytes(double bytes) {
    static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return buf;
}

// One line on standard error, redrawn in place a few times a second and cleared at the end.
class ProgressLine {
public:
    explicit ProgressLine(const Context& ctx)
        : ctx_(ctx), enabled_(ctx.stderrIsTerminal && ctx.err && !ctx.flags.quiet && !output::cliOutputJSON(ctx)) {}
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() { clear(); }

    void start() { start_ = Clock::now(); }

    void add(size_t n) {
        bytes_ += n;
        if (!enabled_) return;
        const auto now = Clock::now();
        if (shown_ && now - lastDraw_ < std::chrono::milliseconds(200)) return;
        lastDraw_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        std::string line = "\r\033[KDownloading " + formatBytes(static_cast<double>(bytes_));
        if (seconds > 0.2) line += " (" + formatBytes(static_cast<double>(bytes_) / seconds) + "/s)";
        *ctx_.err << line << std::flush;
        shown_ = true;
    }

    void clear() {
        if (!shown_) return;
        *ctx_.err << "\r\033[K" << std::flush;
        shown_ = false;
    }

private:
    const Context& ctx_;
    bool enabled_;
    bool shown_ = false;
    size_t bytes_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastDraw_;
};

}  // namespace

Result<DownloadedExport> downloadExport(Context& ctx, const controlplane::CLIHTTPClient& client, std::string_view path,
                                        const std::string& outputFile, const ExportDownloadLimits& limits) {
    controlplane::HTTPRequest request;
    request.method = "GET";
    request.url = client.baseURL + std::string(path);
    request.headers = client.headers(false);
    request.timeout = limits.headersTimeout;
    request.idleTimeout = limits.idleTimeout;
    request.maxResponseBytes = std::numeric_limits<size_t>::max();
    request.credentialHeaders = {"Authorization", controlplane::kHeaderInternalCredential,
                                 controlplane::kHeaderActorUserID, controlplane::kHeaderTeamID};

    DownloadedExport result;
    result.outputFile = path::clean(outputFile);
    ExportFile file;
    ProgressLine progress(ctx);
    bool failedStatus = false;
    std::string errorStatus;
    std::string errorBody;
    bool errorBodyCut = false;
    std::optional<Error> writeError;

    request.onResponse = [&](const controlplane::HTTPResponse& response) -> Status {
        if (response.status < 200 || response.status > 299) {
            failedStatus = true;
            errorStatus = response.statusText;
            return {};
        }
        result.contentType = response.header("Content-Type");
        result.truncatedHeader = response.header("X-ZELK-Audit-Export-Truncated");
        progress.start();
        return file.create(ctx, result.outputFile, limits.namelessFile);
    };
    request.onBody = [&](std::string_view chunk) {
        if (failedStatus) {
            // At most the limit is read: the transfer stops there, however long the body is.
            const size_t room = kExportErrorBodyBytes - errorBody.size();
            errorBody.append(chunk.substr(0, room));
            if (chunk.size() < room) return true;
            errorBodyCut = true;
            return false;
        }
        if (auto st = file.write(chunk); !st) {
            writeError = st.error();
            return false;
        }
        progress.add(chunk.size());
        return true;
    };

    auto sent = controlplane::sendHTTP(ctx, request);
    progress.clear();
    if (writeError) return *writeError;
    if (failedStatus && (sent || errorBodyCut)) return controlplane::formatControlPlaneError(errorStatus, errorBody);
    if (!sent) return sent.error();
    if (!file.isOpen()) return Error("export download ended before its answer arrived");
    if (auto st = file.publish(); !st) return st.error();
    return result;
}

}  // namespace zelk::commands
