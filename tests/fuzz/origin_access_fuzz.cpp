// The Request Origin Access normaliser: its output normalises to itself.
#include <cstdlib>

#include "domain/origin_access.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zelk::domain;
    const std::string_view text = zelk::fuzz::asText(data, size);
    auto normalized = normalizeOriginAccessJSON(text);
    if (normalized.ok()) {
        auto again = normalizeOriginAccessJSON(normalized->json);
        // A refused second pass counts as a failure just like changed text.
        if (!again.ok() || again->json != normalized->json) std::abort();
        // The raw input doubles as the client address, so allows() meets arbitrary text together
        // with CIDRs that the normaliser accepted.
        OriginAccess access{normalized->enabled, normalized->cidrs};
        (void)access.allows(text);
    }
    (void)parseIPAddress(text);
    (void)parseIPPrefix(text);
    return 0;
}
