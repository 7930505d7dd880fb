// The YAML fixture reader: any text converts or fails with an error, and a converted value
// encodes as JSON.
#include "fuzz_util.h"
#include "json/json.h"
#include "policyproject/yaml_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto converted = zelk::policyproject::yamlToJSON(zelk::fuzz::asText(data, size));
    if (converted.value.ok()) (void)zelk::encodeJSON(*converted.value, true);
    return 0;
}
