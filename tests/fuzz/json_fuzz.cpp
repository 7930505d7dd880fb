// JSON parser and encoder: whatever parses must encode, and the encoding must parse back to
// the same text (both the byte-ordered and the insertion-ordered form).
#include <cstdlib>

#include "fuzz_util.h"
#include "json/json.h"

namespace {

template <class J, class Parse>
void roundTrip(std::string_view text, Parse parse) {
    auto first = parse(text);
    if (!first.ok()) return;
    for (bool indent : {false, true}) {
        const std::string encoded = zelk::encodeJSON(*first, indent);
        auto second = parse(encoded);
        if (!second.ok()) std::abort();
        if (zelk::encodeJSON(*second, indent) != encoded) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = zelk::fuzz::asText(data, size);
    roundTrip<zelk::Json>(text, [](std::string_view t) { return zelk::parseJSON(t); });
    roundTrip<zelk::OrderedJson>(text, [](std::string_view t) { return zelk::parseOrderedJSON(t); });
    (void)zelk::encodeJSONString(text);
    return 0;
}
