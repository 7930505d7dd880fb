#include "util/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/command_test.h"

namespace zelk::util {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelk-files-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

TEST_F(FilesTest, ReadsAreBoundedBySize) {
    constexpr off_t limit = 16 * 1024 * 1024;
    for (const char* name : {"exact", "over"}) {
        std::ofstream(dir / name).close();
        fs::resize_file(dir / name, static_cast<uintmax_t>(std::string_view(name) == "exact" ? limit : limit + 1));
    }
    auto exact = readWholeFile(dir, "exact");
    ASSERT_TRUE(exact.ok()) << exact.error().message();
    EXPECT_EQ(exact->size(), static_cast<size_t>(limit));
    auto over = readWholeFile(dir, "over");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message(), "read over: larger than 16 MiB");

    std::istringstream in(std::string(static_cast<size_t>(limit) + 1, 'x'));
    auto stream = readWholeStream(&in);
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error().message(), "read standard input: larger than 16 MiB");
    std::istringstream small("abc");
    EXPECT_EQ(readWholeStream(&small).value(), "abc");
}

TEST_F(FilesTest, OnlyRegularFilesAreReadAndNothingBlocks) {
    // Endless devices (directly or through a link) and FIFOs without a writer: refused at once.
    fs::create_symlink("/dev/zero", dir / "zero-link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "sub");
    struct Case {
        std::string path;
        std::string want;
    };
    const Case cases[] = {
        {"/dev/zero", "open /dev/zero: not a regular file"},
        {"zero-link", "open zero-link: not a regular file"},
        {"fifo", "open fifo: not a regular file"},
        {"sub", "read sub: is a directory"},
        {"missing", "open missing: no such file or directory"},
    };
    for (const auto& c : cases) {
        auto r = readWholeFile(dir, c.path);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error().message(), c.want);
    }
    EXPECT_FALSE(readFileIfExists("/dev/urandom").ok());
}

TEST_F(FilesTest, NamesWithANulByteAreRefused) {
    testing::writeFile(dir / "fixture", "cut here");
    const std::string name("fixture\0.yaml", 13);
    auto r = readWholeFile(dir, name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "open \"fixture\\x00.yaml\": name contains a NUL byte");
    auto w = atomicWritePrivateFile(dir / name, "x");
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(readWholeFile(dir, "fixture").value(), "cut here");
}

TEST_F(FilesTest, StaleTemporaryFilesOfOurOwnPatternGoOnTheNextWrite) {
    testing::writeFile(dir / ".zelk-Ab3x9Z.tmp", "{\"api_keys\":{\"k\":\"stale secret\"}}");
    testing::writeFile(dir / ".zelk-notours.tmp", "kept: not the generated pattern");
    testing::writeFile(dir / "other.tmp", "kept");
    fs::create_directory(dir / ".zelk-dir999.tmp");  // a directory is never removed
    ASSERT_TRUE(atomicWritePrivateFile(dir / "secrets.json", "{}\n").ok());
    const std::vector<std::string> want = {".zelk-dir999.tmp", ".zelk-notours.tmp", "other.tmp", "secrets.json"};
    EXPECT_EQ(entries(), want);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "secrets.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(FilesTest, AKilledWriterLeavesNoNamedCopy) {
    // Large enough that the write is still under way when the writer is killed.
    const std::string secret(96u * 1024u * 1024u, 's');
    testing::writeFile(dir / "secrets.json", "old");
    for (int round = 0; round < 3; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)atomicWritePrivateFile(dir / "secrets.json", secret);
            ::_exit(0);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(15 + 10 * round);
        while (std::chrono::steady_clock::now() < until) {
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        for (const auto& name : entries()) EXPECT_FALSE(name.starts_with(".zelk-")) << name;
        const auto size = fs::file_size(dir / "secrets.json");
        EXPECT_TRUE(size == 3 || size == secret.size()) << size;  // the old file or the whole new one
    }
}

TEST_F(FilesTest, TempDirectoryIsPrivateAndGoesWithEverythingInItWithItsLastHolder) {
    fs::path made;
    {
        auto first = makeTempDirectory(dir, "run-");
        ASSERT_TRUE(first) << first.error().message();
        made = first->path();
        EXPECT_EQ(made.parent_path(), dir);
        EXPECT_TRUE(made.filename().string().starts_with("run-"));
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        fs::create_directories(made / "a" / "b");
        std::ofstream(made / "a" / "b" / "file") << "x";
        // Moved, it is removed once: by the holder it was moved to.
        TempDirectory moved = std::move(*first);
        TempDirectory other;
        other = std::move(moved);
        EXPECT_TRUE(fs::exists(made));
    }
    EXPECT_FALSE(fs::exists(made));

    auto missing = makeTempDirectory(dir / "no-such-dir", "run-");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "mkdir " + (dir / "no-such-dir" / "run-XXXXXX").string() + ": no such file or directory");
}

}  // namespace
}  // namespace zelk::util
