// A temporary home directory and a Context with a fake environment for the store routines.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "context.h"
#include "store/settings.h"
#include "support/command_test.h"
#include "support/fake_context.h"

namespace zelk::store::testing {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelk-store-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        env["ZELK_HOME"] = (dir / "home").string();
        env["HOME"] = (dir / "user").string();
        ctx.workingDir = dir;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path home() const { return dir / "home"; }

    // The settings a command started now would load (each call loads them again).
    Settings& settings() {
        loaded_ = loadSettings(ctx);
        return loaded_;
    }

    // The shared file helpers, in reach of tests written in other namespaces.
    static std::string readFile(const std::filesystem::path& p) { return zelk::testing::readFile(p); }
    static void writeFile(const std::filesystem::path& p, const std::string& data) {
        zelk::testing::writeFile(p, data);
    }

    static unsigned mode(const std::filesystem::path& p) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }
    // Names of leftover temporary files in a directory.
    static std::vector<std::string> tempFiles(const std::filesystem::path& d) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(d)) {
            std::string n = e.path().filename().string();
            if (n.starts_with(".zelk-")) names.push_back(n);
        }
        return names;
    }

    std::filesystem::path dir;
    zelk::testing::FakeContext fake;
    std::map<std::string, std::string>& env = fake.env;
    Context& ctx = fake.ctx;

private:
    Settings loaded_;
};

}  // namespace zelk::store::testing
