// Export downloads shared by the audit and access-log families: one GET whose body is streamed
// into a new private file, which appears under its name complete and flushed, or not at all.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "context.h"
#include "controlplane/client.h"
#include "util/error.h"

namespace zelk::commands {

// Error bodies are read up to this size; the rest is dropped.
inline constexpr size_t kExportErrorBodyBytes = 1024 * 1024;
// How long reaching the answer's headers may take, and how long the body may go without a byte.
inline constexpr std::chrono::milliseconds kExportHeadersTimeout{60000};
inline constexpr std::chrono::milliseconds kExportIdleTimeout{60000};

struct DownloadedExport {
    std::string outputFile;       // the cleaned path, as printed
    std::string contentType;      // of the answer
    std::string truncatedHeader;  // X-ZELK-Audit-Export-Truncated, as received
};

struct ExportDownloadLimits {
    std::chrono::milliseconds headersTimeout = kExportHeadersTimeout;
    std::chrono::milliseconds idleTimeout = kExportIdleTimeout;
    // Off: write through a named temporary file as on file systems without nameless files.
    bool namelessFile = true;
};

// GETs base URL + `path` with the client's credential and Team headers only. A status outside
// 2xx is the formatted Control Plane error of its status line and (at most 1 MiB of) its body,
// and no file is made. After a 2xx answer the output path is cleaned and must not exist ("open
// <path>: file exists"); the body, copied unchanged, goes to a private (0600) temporary file in
// the same directory, which is flushed to stable storage and then published under the path
// without ever replacing anything. On any failure nothing is left behind. While the body
// arrives, a progress line is kept on standard error when that is a terminal (not in JSON
// mode, not quiet); it is cleared before the function returns.
Result<DownloadedExport> downloadExport(Context& ctx, const controlplane::CLIHTTPClient& client, std::string_view path,
                                        const std::string& outputFile, const ExportDownloadLimits& limits = {});

}  // namespace zelk::commands
