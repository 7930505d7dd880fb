// URLs: parsing and printing in the generic syntax, and the escapes used for paths, queries
// and form bodies. Parsing is lenient the way HTTP clients are (no scheme check, no host
// lookup); errors read "parse \"<url>\": <reason>".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace zelk::url {

// Query or form values: each key with its values in order; keys print in byte order.
using Values = std::map<std::string, std::vector<std::string>>;

struct URL {
    std::string scheme;  // lower case, without ":"
    std::string opaque;  // "mailto:x" keeps "x" here
    std::string username;
    std::string password;
    bool hasUser = false;
    bool hasPassword = false;
    std::string host;      // host or host:port, unescaped
    std::string path;      // unescaped
    std::string rawPath;   // the escaped form as written, when it differs from the default escape
    std::string rawQuery;  // without "?"
    bool forceQuery = false;
    std::string fragment;  // unescaped, without "#"

    // The URL printed again; the inverse of parse for well-formed input.
    std::string toString() const;
    std::string escapedPath() const;
    std::string hostname() const;  // host without port and brackets
    std::string port() const;      // empty when none
    bool isAbsolute() const { return !scheme.empty(); }
    // An absolute http or https URL with a host: something a browser or an HTTP client can reach.
    bool isWebAddress() const {
        return (scheme == "http" || scheme == "https") && opaque.empty() && !hostname().empty();
    }
    Values query() const;  // malformed pairs are skipped
};

// Parses a URL or a relative reference; a fragment after "#" is split off.
Result<URL> parse(std::string_view rawURL);
// Parses the target of a request: an absolute URL or an absolute path, no fragment.
Result<URL> parseRequestURI(std::string_view rawURL);

// One path segment: "/" and the other reserved characters are escaped ("a b/c" -> "a%20b%2Fc").
std::string pathEscape(std::string_view s);
// One query key or value: a space becomes "+" ("a b&c" -> "a+b%26c").
std::string queryEscape(std::string_view s);
Result<std::string> pathUnescape(std::string_view s);
Result<std::string> queryUnescape(std::string_view s);

// "a=1&b=x+y": keys in byte order, every key and value query-escaped.
std::string encodeValues(const Values& values);
// Parses "a=1&b=x+y"; a malformed escape or a ";" separator fails it.
Result<Values> parseQuery(std::string_view query);

}  // namespace zelk::url
