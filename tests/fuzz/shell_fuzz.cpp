// The whole command shell in process: a fuzzed configuration file, secret file and argument
// list. No network: the process moves into a network namespace of its own, where not even the
// loopback interface is up; where that is not allowed, the server and every proxy still point
// at a closed port on the loopback address. No program can be started (PATH is empty).
//
// Input: "config \0 secrets \0 arg \0 arg ...". Arguments holding "/" are skipped, so that no
// command reads or writes outside the scratch directory.
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>

#include "app/run.h"
#include "fuzz_util.h"
#include "support/fake_context.h"

namespace {

std::filesystem::path scratch;

void writeFile(const std::filesystem::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "shell_fuzz: no network namespace; requests go to closed loopback ports only\n");
    }
    char pattern[] = "/tmp/zelk-shell-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    scratch = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    });
    std::filesystem::create_directories(scratch / "empty-path");
    ::setenv("PATH", (scratch / "empty-path").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zelk;
    auto parts = fuzz::splitInput(fuzz::asText(data, size), '\0', 40);
    if (parts.size() < 3) return 0;
    std::vector<std::string> args(parts.begin() + 2, parts.end());
    for (const auto& a : args) {
        if (a.find('/') != std::string::npos) return 0;
    }

    const std::filesystem::path home = scratch / "home";
    const std::filesystem::path work = scratch / "work";
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::filesystem::remove_all(work, ec);
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(work);
    writeFile(home / "config.json", parts[0]);
    writeFile(home / "secrets.json", parts[1]);

    // The clock moves only when the command sleeps: waiting loops end at once.
    testing::FakeContext f;
    f.env = {
        {"ZELK_HOME", home.string()},
        {"HOME", work.string()},
        {"ZELK_API_BASE", "http://127.0.0.1:9"},
        {"HTTP_PROXY", "http://127.0.0.1:9"},
        {"HTTPS_PROXY", "http://127.0.0.1:9"},
        {"ALL_PROXY", "http://127.0.0.1:9"},
    };
    f.ctx.workingDir = work;
    (void)app::exitStatus(f.ctx, app::run(f.ctx, args));
    return 0;
}
