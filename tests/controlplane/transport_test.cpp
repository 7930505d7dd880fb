// The HTTP library is opened when the first request is made: local commands never load it, and
// a missing or broken one is one line that names it.
#include "controlplane/http_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/runner.h"

namespace zelk::controlplane {
namespace {

TEST(HTTPLibrary, MissingLibraryIsOneLineNamingIt) {
    Status st = loadHTTPLibrary("libzelk-no-such-http.so.1");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(),
              "cannot load the HTTP library: libzelk-no-such-http.so.1: cannot open shared object file: No such file "
              "or directory");
}

TEST(HTTPLibrary, LibraryWithoutTheFunctionsIsOneLineNamingIt) {
    Status st = loadHTTPLibrary("libm.so.6");  // loads fine, but is not an HTTP library
    ASSERT_FALSE(st.ok());
    const std::string& message = st.error().message();
    EXPECT_EQ(message.rfind("cannot load the HTTP library: ", 0), 0u) << message;
    EXPECT_NE(message.find("libm.so.6: undefined symbol: curl_global_init"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
}

TEST(HTTPLibrary, TheSystemLibraryLoads) { EXPECT_TRUE(loadHTTPLibrary(kHTTPLibrary).ok()); }

TEST(HTTPLibrary, LocalCommandsNeverLoadIt) {
    const std::string home = ::testing::TempDir() + "zelk-http-library-home";
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"--help"}, {"context", "list"}, {"__complete", "context", ""}}) {
        auto r = testing::runBinary(line, {{"LD_DEBUG", "files"}, {"ZELK_HOME", home}, {"HOME", home}});
        EXPECT_EQ(r.exitCode, 0) << line[0] << ": " << r.err;
        EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << line[0] << " loads libcurl";
    }
}

}  // namespace
}  // namespace zelk::controlplane
