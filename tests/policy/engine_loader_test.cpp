#include "policy/engine_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/command_test.h"

namespace zelk::policy {
namespace {

namespace fs = std::filesystem;

// The plugin is looked up beside the executable (the build tree) and in ../lib/zelk/ (an
// installed bin directory); only files that exist count, and a missing plugin is reported at
// the path of the layout the executable is in.
TEST(ScriptEnginePath, BuildTreeAndInstalledLayouts) {
    const fs::path root = fs::temp_directory_path() / ("zelk-engine-path-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path bin = root / "prefix" / "bin";
    const fs::path lib = root / "prefix" / "lib" / "zelk";
    const fs::path build = root / "build";
    fs::create_directories(bin);
    fs::create_directories(lib);
    fs::create_directories(build);
    auto touch = [](const fs::path& p) { testing::writeFile(p, "x"); };

    // Nothing installed yet: each layout names its own place.
    EXPECT_EQ(scriptEnginePathFor(bin / "zelk"), lib / kEngineLibraryName);
    EXPECT_EQ(scriptEnginePathFor(build / "zelk"), build / kEngineLibraryName);

    touch(lib / kEngineLibraryName);
    EXPECT_EQ(scriptEnginePathFor(bin / "zelk"), lib / kEngineLibraryName);

    // A build tree keeps the plugin beside the binary, whatever the directory is called.
    touch(bin / kEngineLibraryName);
    EXPECT_EQ(scriptEnginePathFor(bin / "zelk"), bin / kEngineLibraryName);
    touch(build / kEngineLibraryName);
    EXPECT_EQ(scriptEnginePathFor(build / "zelk"), build / kEngineLibraryName);

    // A plugin in the working directory is never taken.
    const fs::path before = fs::current_path();
    fs::current_path(root);
    touch(root / kEngineLibraryName);
    fs::remove(bin / kEngineLibraryName);
    fs::remove(lib / kEngineLibraryName);
    EXPECT_EQ(scriptEnginePathFor(bin / "zelk"), lib / kEngineLibraryName);
    fs::current_path(before);
    fs::remove_all(root);
}

}  // namespace
}  // namespace zelk::policy
