// The Policy project manifest and fixture decoders, with the checks that follow them.
#include "fuzz_util.h"
#include "json/json.h"
#include "policyproject/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zelk::policyproject;
    const std::string_view text = zelk::fuzz::asText(data, size);
    if (auto project = decodeProject(text); project.ok()) {
        (void)validate(*project);
        (void)zelk::encodeJSON(project->draftContent(), true);
    }
    if (auto testCase = decodeTestCase(text); testCase.ok()) {
        (void)validateTestCase(*testCase, "");
        (void)zelk::encodeJSON(testCase->toJSON(), true);
    }
    return 0;
}
