// Starting child processes without a shell: every argument reaches the program unchanged.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace zelk::process {

// Starts argv[0] (looked up on PATH) with its standard streams on the null device and returns
// without waiting for it. The child is detached from this process (reparented to init), so it
// never lingers as a zombie. Only a failure to start is reported.
Status startDetached(const std::vector<std::string>& argv);

// Opens the URL with the platform's URL opener (`open` on macOS, `xdg-open` elsewhere), without
// waiting for it. The URL is passed as the single argument and never interpreted by a shell.
// Anything but an absolute http or https URL with a host is refused before any process starts.
Status openBrowser(const std::string& url);

// Runs argv[0] (looked up on PATH) with this process's standard streams, waits for it and
// returns its exit status (128 + signal number when a signal ended it).
Result<int> runAndWait(const std::vector<std::string>& argv);

}  // namespace zelk::process
