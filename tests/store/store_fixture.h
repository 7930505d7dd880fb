// A temporary home directory and a Context with a fake environment for the store routines.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "context.h"

namespace zelk::store::testing {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelk-store-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        env["ZELK_HOME"] = (dir / "home").string();
        env["HOME"] = (dir / "user").string();
        ctx.lookupEnv = [this](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        ctx.workingDir = dir;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path home() const { return dir / "home"; }

    static std::string readFile(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void writeFile(const std::filesystem::path& p, const std::string& data) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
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
    std::map<std::string, std::string> env;
    Context ctx;
};

}  // namespace zelk::store::testing
