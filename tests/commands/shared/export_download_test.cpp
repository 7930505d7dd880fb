/*
 * Runs downloadExport against loopback servers and checks the error text, the progress output and
 * what is left on disk. Raw socket servers play peers that go silent or never stop sending, while
 * FakeServer gives the ordinary and cut-off replies. The fixture makes a fresh directory the
 * context's working directory, so listing it after a call shows whether a failed download left a
 * file behind. The last test runs the real command in a child process instead, because it has to
 * be killed in the middle of a transfer.
 */
#include "commands/shared/export_download.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/command_test.h"
#include "support/fake_context.h"
#include "support/loopback.h"

using namespace zelk;
using namespace zelk::testing;
using namespace std::chrono_literals;

namespace {

// One connection on a raw socket: optionally the headers and a first part of a longer body,
// then silence until the test ends. The HTTP fake cannot hold a connection half-way like this.
class SilentServer {
public:
    explicit SilentServer(bool sendHeaders) : sendHeaders_(sendHeaders) {
        fd_ = listenOnLoopback(port_);
        // Started in the constructor body, when the mutex, condition variable and flags declared
        // after thread_ are already initialised. By then the port is known too, so url() can be
        // used as soon as the constructor returns.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: raise the flag, wake the waiter, shut the listener down, join, then
    // close. The shutdown is for a test in which no client ever connected, since serve() would
    // otherwise stay in accept and the join would hang. Closing last keeps the descriptor number
    // from being reused while the thread may still hold it.
    ~SilentServer() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Set under the mutex so that the change cannot fall between serve() testing the
            // predicate and going to sleep, which would lose the wakeup.
            stop_ = true;
        }
        cv_.notify_all();
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool partSent() const { return partSent_; }

private:
    void serve() {
        int conn = ::accept(fd_, nullptr, nullptr);
        // Also the way out when the destructor shuts the listener down before a client came.
        if (conn < 0) return;
        std::string request;
        char buf[4096];
        // A request may arrive in several pieces, so read on until the blank line that ends its
        // headers.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(conn, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        if (sendHeaders_) {
            // The length promises 1000000 bytes but only 14 follow, so the client has to keep
            // waiting for the other 999986.
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nContent-Length: 1000000\r\n\r\nid,action\n1,a\n";
            (void)!::write(conn, head.data(), head.size());
            partSent_ = true;
        }
        std::unique_lock<std::mutex> lock(mu_);
        // Keeps the connection open without sending. Closing it here would give the client an
        // early end of body, which is a different failure from silence.
        cv_.wait(lock, [this] { return stop_; });
        ::close(conn);
    }

    bool sendHeaders_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    // Atomic because the test thread polls it without taking mu_.
    std::atomic<bool> partSent_{false};
};

// One connection answered with a failure status and a body that never ends: it writes until
// the client hangs up (or the test ends).
class EndlessErrorServer {
public:
    EndlessErrorServer() {
        fd_ = listenOnLoopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~EndlessErrorServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        char buf[4096];
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(conn, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        // There is no Content-Length, so with Connection: close only the end of the connection
        // could end the body. The client cannot tell in advance how much is coming.
        const std::string head =
            "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
        (void)!::write(conn, head.data(), head.size());
        // The chunk grows by whole words, to 10923 times 6 or 65538 bytes, so the text stays
        // regular where one chunk meets the next.
        std::string chunk;
        while (chunk.size() < 64 * 1024) chunk += "error ";
        // MSG_NOSIGNAL turns a client hang-up into a failed send, which ends the loop. Without it
        // SIGPIPE would kill the whole test process.
        while (!stop_ && ::send(conn, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
        ::close(conn);
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// Fixture with a directory named after the process id, so test processes running side by side do
// not share one. Tests within one process reuse the name, which works because the destructor
// removes the directory before the next test creates it.
struct ExportDownload : ::testing::Test {
    ExportDownload() : dir(std::filesystem::temp_directory_path() / ("zelk-export-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
        ctx.workingDir = dir;
    }
    ~ExportDownload() override { std::filesystem::remove_all(dir); }

    // Names of everything in the directory, hidden files included, in no particular order; sort
    // before comparing more than one.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
        return names;
    }

    controlplane::CLIHTTPClient client(const std::string& base) {
        controlplane::CLIHTTPClient c(ctx);
        c.baseURL = base;
        c.sessionToken = "tok";
        return c;
    }

    std::filesystem::path dir;
    FakeContext fake;
    // References into fake, so fake has to be declared before them.
    Context& ctx = fake.ctx;
    std::ostringstream& err = fake.err;
};

TEST_F(ExportDownload, ABodyThatGoesSilentFailsAfterTheIdleLimitAndLeavesNothing) {
    SilentServer server(true);
    // The limits are the wait for headers, then the longest silence within the body. Headers
    // arrive at once here, so the 1s in the message can only come from the second.
    auto got = commands::downloadExport(ctx, client(server.url()), "/x", "out.csv", {10s, 1s});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "GET \"" + server.url() + "/x\": no data received for 1s");
    EXPECT_TRUE(entries().empty());
}

// At most 1 MiB of an error body is read; the transfer stops there instead of following a
// body that never ends.
TEST_F(ExportDownload, AnEndlessErrorBodyIsReadOnlyUpToItsLimit) {
    EndlessErrorServer server;
    // Bytes keep flowing and both time limits are 10s, so it is the size limit that ends this
    // transfer.
    auto got = commands::downloadExport(ctx, client(server.url()), "/x", "out.csv", {10s, 10s});
    ASSERT_FALSE(got);
    const std::string& message = got.error().message();
    EXPECT_TRUE(message.starts_with("control plane returned 500 Internal Server Error: error error "))
        << message.substr(0, 80);
    EXPECT_TRUE(message.ends_with("...[truncated]")) << message.substr(message.size() - 40);
    EXPECT_TRUE(entries().empty());
}

TEST_F(ExportDownload, HeadersThatNeverArriveFailAtTheHeadersLimit) {
    SilentServer server(false);
    // The mirror image of the idle test: the request is read but never answered, so the short
    // first limit fires and the 60s idle limit plays no part.
    auto got = commands::downloadExport(ctx, client(server.url()), "/x", "out.csv", {1s, 60s});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "GET \"" + server.url() + "/x\": request timed out after 1s");
    EXPECT_TRUE(entries().empty());
}

TEST_F(ExportDownload, TheProgressLineIsClearedBeforeReturningAndOnlyOnATerminal) {
    FakeServer server;
    server.on("GET", "/x", FakeResponse::huge(4 * 1024 * 1024, 'z'));
    server.on("GET", "/fail", FakeResponse::closeMidBody(std::string(1024 * 1024, 'z')));
    ctx.stderrIsTerminal = true;
    auto got = commands::downloadExport(ctx, client(server.url()), "/x", "a.csv");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(std::filesystem::file_size(dir / "a.csv"), 4u * 1024 * 1024);
    const std::string shown = err.str();
    ASSERT_NE(shown.find("\r\033[KDownloading "), std::string::npos) << shown;
    // Carriage return plus ESC [ K goes back to the first column and erases the line. Ending on
    // these 4 bytes means that whatever is printed next starts on a clean line.
    EXPECT_TRUE(shown.size() >= 4 && shown.substr(shown.size() - 4) == "\r\033[K") << shown;

    err.str("");
    EXPECT_FALSE(commands::downloadExport(ctx, client(server.url()), "/fail", "b.csv"));
    // The transfer may fail before any progress was drawn, so empty output is accepted as well;
    // once something was drawn, it must have been cleared.
    EXPECT_TRUE(err.str().empty() || err.str().substr(err.str().size() - 4) == "\r\033[K");

    err.str("");
    // JSON output, quiet mode and a stderr that is no terminal are tried one at a time, each
    // setting being put back before the next. Output gathers over the three calls and is checked
    // once at the end. The file names differ because an existing target is refused.
    ctx.flags.output = "json";
    ASSERT_TRUE(commands::downloadExport(ctx, client(server.url()), "/x", "c.csv"));
    ctx.flags.output = "human";
    ctx.flags.quiet = true;
    ASSERT_TRUE(commands::downloadExport(ctx, client(server.url()), "/x", "d.csv"));
    ctx.flags.quiet = false;
    ctx.stderrIsTerminal = false;
    ASSERT_TRUE(commands::downloadExport(ctx, client(server.url()), "/x", "e.csv"));
    EXPECT_EQ(err.str(), "");
}

TEST_F(ExportDownload, NamedTemporaryFilesAreRemovedAndStaleOnesCleaned) {
    FakeServer server;
    server.on("GET", "/ok", FakeResponse::text(200, "body"));
    server.on("GET", "/fail", FakeResponse::closeMidBody("part"));
    // Left by killed downloads (no lock) and by one still running (locked).
    const auto stale = dir / ".zelk-export-abc123.tmp";
    const auto live = dir / ".zelk-export-def456.tmp";
    // Nobody locks this one either, so it is its name alone that must keep it from being cleaned
    // up.
    const auto other = dir / ".zelk-export-notours.tmp";
    for (const auto& p : {stale, live, other}) writeFile(p, "x");
    // A flock belongs to the open file description, so this lock also blocks a second open of the
    // file within the same process. That lets the test play another running download. It must stay
    // open until the downloads below are done.
    int held = ::open(live.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    commands::ExportDownloadLimits named;
    // Makes the download write to a named temporary file, the case in which leftovers can exist.
    named.namelessFile = false;
    auto got = commands::downloadExport(ctx, client(server.url()), "/ok", "a.csv", named);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(readFile(dir / "a.csv"), "body");
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_FALSE(commands::downloadExport(ctx, client(server.url()), "/fail", "b.csv", named));
    // The first download's a.csv is still there: a second one reports the conflict and does not
    // overwrite it.
    EXPECT_EQ(commands::downloadExport(ctx, client(server.url()), "/ok", "a.csv", named).error().message(),
              "open a.csv: file exists");
    ::close(held);
    std::vector<std::string> names = entries();
    std::sort(names.begin(), names.end());
    // Besides the two files that had to survive, only the finished download remains: no b.csv and
    // no temporary file from the transfer that broke off.
    EXPECT_EQ(names, (std::vector<std::string>{".zelk-export-def456.tmp", ".zelk-export-notours.tmp", "a.csv"}));
}

// Whether the process holds an open file in `dir` (the nameless file of a download).
bool holdsFileIn(pid_t pid, const std::filesystem::path& dir) {
    // With an error code, a process that is already gone gives an empty iteration and so false,
    // not an exception.
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        auto target = std::filesystem::read_symlink(fd.path(), ec);
        // A descriptor may close between listing and reading its link; such entries are skipped.
        // The added slash keeps a sibling directory out: without it, a directory ending in 12
        // would also match one ending in 123. A file without a name still shows a link target
        // below its directory on Linux.
        if (!ec && target.string().rfind(dir.string() + "/", 0) == 0) return true;
    }
    return false;
}

TEST_F(ExportDownload, AKilledDownloadLeavesNothingUnderTheName) {
    SilentServer server(true);
    const std::string target = (dir / "killed.csv").string();
    ChildProcess child(zelkCommand({"audit", "export", "--output-file", target}),
                       std::map<std::string, std::string>{{"ZELK_API_BASE", server.url()},
                                                          {"ZELK_SESSION_TOKEN", "tok"},
                                                          {"ZELK_HOME", (dir / "home").string()},
                                                          {"HOME", dir.string()}});
    ASSERT_TRUE(child.started());

    // Wait until the body has started to arrive and the process holds its file.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Both conditions are needed: the server has sent its part, and the child has opened its file.
    // Killing earlier would prove nothing. The deadline keeps a broken child from hanging the
    // test, and the check after the loop then reports it.
    while (!(server.partSent() && holdsFileIn(child.pid(), dir)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(holdsFileIn(child.pid(), dir));
    // SIGKILL cannot be caught, so no cleanup code of the child runs; what is gone afterwards was
    // released by the kernel.
    EXPECT_EQ(child.stop(SIGKILL).signal, SIGKILL);
    EXPECT_FALSE(std::filesystem::exists(target));
    // ZELK_HOME points to this subdirectory, so it is the one entry the child may leave.
    for (const auto& name : entries()) EXPECT_EQ(name, "home");
}

}  // namespace
