// The shared library that carries requests. libcurl is opened when the first request is made,
// so commands that send nothing never load it nor the TLS, compression and directory libraries
// it pulls in.
#pragma once

#include <string_view>

#include "util/error.h"

namespace zelk::controlplane {

// The system's libcurl.
inline constexpr std::string_view kHTTPLibrary = "libcurl.so.4";

// Opens the named library as the HTTP library and starts it, once per name for the life of the
// process; every request uses kHTTPLibrary. A library that is missing or lacks a function it
// needs is the error "cannot load the HTTP library: <the loader's message, naming it>".
Status loadHTTPLibrary(std::string_view name);

}  // namespace zelk::controlplane
