// URL parsing (both parsers), URL redaction and the project's safe-path check.
#include <cstdlib>

#include "controlplane/transport.h"
#include "fuzz_util.h"
#include "policyproject/project.h"
#include "util/path.h"
#include "util/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zelk;
    const std::string_view text = fuzz::asText(data, size);
    if (auto u = url::parse(text); u.ok()) (void)u->toString();
    (void)url::parseRequestURI(text);
    (void)url::parseQuery(text);
    (void)url::pathUnescape(text);
    (void)url::queryUnescape(text);
    (void)controlplane::parseURL(text);
    (void)controlplane::redactURL(text);

    // The safe-path check: whatever it accepts lies inside the root.
    const std::string root = "/srv/project";
    if (auto inside = policyproject::safeProjectPath(root, text, "file"); inside.ok()) {
        if (!path::isWithin(root, *inside)) std::abort();
        if (inside->find('\0') != std::string::npos) std::abort();
    }
    return 0;
}
