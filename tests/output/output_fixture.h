// A Context whose standard streams are captured, for the output tests.
#pragma once

#include <sstream>
#include <string>

#include "context.h"
#include "json/json.h"

namespace zelk::output::testing {

// ctx points at the streams beside it, so an instance must stay where it was built; after a move,
// ctx would still point at the old object's streams.
struct CapturedOutput {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    Context ctx;

    explicit CapturedOutput(std::string output = "human", bool quiet = false, std::string input = "") : in(input) {
        ctx.flags.output = std::move(output);
        ctx.flags.quiet = quiet;
        ctx.in = &in;
        ctx.out = &out;
        ctx.err = &err;
    }
};

inline Json json(std::string_view text) {
    auto r = parseJSON(text);
    // Bad JSON becomes a string holding the parser's message, which then appears in the failed
    // comparison.
    return r.ok() ? *r : Json("unparsable test fixture: " + r.error().message());
}

}  // namespace zelk::output::testing
