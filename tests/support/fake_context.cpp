/*
 * Backs a Context with in-memory streams, a map as environment and a clock that sleeping moves
 * forward at once.
 */
#include "support/fake_context.h"

namespace zelk::testing {

std::chrono::system_clock::time_point fakeStartTime() {
    using namespace std::chrono;
    return sys_days{year{2026} / January / 2} + hours{3} + minutes{4} + seconds{5};
}

// The lambdas hold references, so the arguments must outlive the use of `ctx`; later changes to
// `env` or `now` are seen.
void bindFakes(Context& ctx, const std::map<std::string, std::string>& env, std::chrono::system_clock::time_point& now,
               std::vector<std::chrono::nanoseconds>& sleeps) {
    ctx.lookupEnv = [&env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    ctx.now = [&now] { return now; };
    ctx.sleep = [&now, &sleeps](std::chrono::nanoseconds d) {
        sleeps.push_back(d);
        // The system clock's tick may be coarser than a nanosecond, hence the cast.
        now += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    };
}

FakeContext::FakeContext() {
    ctx.in = &in;
    ctx.out = &out;
    ctx.err = &err;
    bindFakes(ctx, env, now, sleeps);
}

}  // namespace zelk::testing
