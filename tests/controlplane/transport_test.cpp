// The HTTP library is opened when the first request is made: local commands never load it, and
// a missing or broken one ends the command with one line that names it.
#include "controlplane/transport.h"

#include <algorithm>

#include "support/command_test.h"

namespace zelk::controlplane {
namespace {

class HTTPLibrary : public testing::CommandTest {};

TEST_F(HTTPLibrary, MissingLibraryIsOneLineErrorNamingIt) {
    runner.httpLibrary = "libzelk-no-such-http.so.1";
    fails({"api-key", "list"},
          "cannot load the HTTP library: libzelk-no-such-http.so.1: cannot open shared object file: No such file or "
          "directory");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HTTPLibrary, LibraryWithoutTheFunctionsIsOneLineErrorNamingIt) {
    runner.httpLibrary = "libm.so.6";  // loads fine, but is not an HTTP library
    auto r = runner.run({"api-key", "list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("cannot load the HTTP library: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("libm.so.6: undefined symbol: curl_global_init"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HTTPLibrary, TheSystemLibraryCarriesRequests) {
    server.on("GET", "/api/auth/api-keys", testing::FakeResponse::json(200, R"({"items":[]})"));
    ok({"api-key", "list"});
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HTTPLibraryLoading, LocalCommandsNeverLoadIt) {
    const std::string home = ::testing::TempDir() + "zelk-transport-home";
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"--help"}, {"context", "list"}, {"__complete", "con"}}) {
        auto r = testing::runBinary(line, {{"LD_DEBUG", "files"}, {"ZELK_HOME", home}, {"HOME", home}});
        EXPECT_EQ(r.exitCode, 0) << line[0] << ": " << r.err;
        EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << line[0] << " loads libcurl";
    }
}

}  // namespace
}  // namespace zelk::controlplane
