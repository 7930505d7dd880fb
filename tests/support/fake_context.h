// A Context wired to fakes: the environment from a map, captured streams and a clock that only
// moves when the code sleeps. Nothing of the machine (its environment, its home directory, real
// time) reaches the code under test.
//
//     FakeContext f;
//     f.env["ZELK_API_BASE"] = server.url();
//     ASSERT_TRUE(httpGetPath(f.ctx, "/api/clients").ok());
//     EXPECT_EQ(f.out.str(), "...");
#pragma once

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "context.h"

namespace zelk::testing {

// 2026-01-02T03:04:05Z: where every fake clock starts.
std::chrono::system_clock::time_point fakeStartTime();

// Points the Context's environment lookup at `env`, its clock at `now` and its sleep at a fake
// that records each sleep in `sleeps` and advances `now` by it. The fakes must outlive the Context.
void bindFakes(Context& ctx, const std::map<std::string, std::string>& env, std::chrono::system_clock::time_point& now,
               std::vector<std::chrono::nanoseconds>& sleeps);

struct FakeContext {
    FakeContext();
    FakeContext(const FakeContext&) = delete;
    FakeContext& operator=(const FakeContext&) = delete;

    std::map<std::string, std::string> env;
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    std::chrono::system_clock::time_point now = fakeStartTime();
    std::vector<std::chrono::nanoseconds> sleeps;  // every sleep requested, in order
    Context ctx;                                   // streams, environment, clock and sleep bound to the members above
};

}  // namespace zelk::testing
