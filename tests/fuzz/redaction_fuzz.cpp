// Redaction and error formatting: no credential sent with a request survives in the message,
// and the terminal-safe form never carries a control character.
#include <cstdlib>

#include "controlplane/client.h"
#include "controlplane/redaction.h"
#include "fuzz_util.h"
#include "output/terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zelk;
    // "credential \0 status \0 body"
    const auto parts = fuzz::splitInput(fuzz::asText(data, size), '\0', 3);
    const std::string credential = parts[0];
    const std::string status = parts.size() > 1 ? parts[1] : "500 Internal Server Error";
    const std::string body = parts.size() > 2 ? parts[2] : parts[0];

    const std::string message = controlplane::formatControlPlaneError(status, body).message();
    const std::string redacted = controlplane::redactCredentials(message, {credential});
    // Every occurrence is replaced. A credential holding the marker's own brackets can be formed
    // again by text beside a marker ("x: " before "[redacted]" for "x: ["), which shows nothing of
    // it; tokens never hold brackets.
    const bool bracketed = credential.find_first_of("[]") != std::string::npos;
    if (!bracketed && credential.size() >= controlplane::kMinRedactedCredentialBytes &&
        std::string_view(credential).find(controlplane::kRedacted) == std::string_view::npos &&
        std::string_view(controlplane::kRedacted).find(credential) == std::string_view::npos &&
        redacted.find(credential) != std::string::npos) {
        std::abort();
    }
    (void)controlplane::sanitizeControlPlaneErrorBody(body);
    for (bool keepLayout : {false, true}) {
        const std::string shown = output::terminalSafe(redacted, keepLayout);
        for (unsigned char c : shown) {
            if ((c < 0x20 && !(keepLayout && (c == '\n' || c == '\t'))) || c == 0x7f) std::abort();
        }
        if (shown.find("\xc2\x9b") != std::string::npos) std::abort();  // CSI of the C1 set
    }
    return 0;
}
