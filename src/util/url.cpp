/*
 * Splits URL text into its parts, prints the parts back, and converts between query strings and
 * key/value lists. Both entry points for URLs run parseNoFragment, which peels off scheme, query
 * and authority in that order and leaves the rest as the path; parse cuts the fragment off
 * beforehand. Parts are split while still escaped and decoded afterwards, so an escaped delimiter
 * cannot move a boundary. A Mode value tells the shared escape and unescape routines which part
 * they handle. Failures travel up as plain reasons, and the two URL entry points add the quoted
 * text.
 */
#include "util/url.h"

#include <algorithm>
#include <optional>

#include "util/text.h"

namespace zelk::url {

namespace {

// The part of a URL being escaped or decoded. Host and Zone share one character table and differ
// in unescape, where only Host limits which escapes may appear; parseHost uses Zone for bracketed
// hosts.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Requires a character that isHex accepts; whatever is not a digit or a to f is taken as A to F.
int unhex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Decides from the most general rule to the most specific: ASCII letters and digits stay, then the
// extra characters a host allows, then the unreserved marks, then the reserved characters by mode.
// What no rule lets through is escaped, including "%", blanks and bytes from 0x80 up. A "/" thus
// stays in Path but becomes "%2F" in PathSegment.
bool shouldEscape(unsigned char c, Mode mode) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
    if (mode == Mode::Host || mode == Mode::Zone) {
        switch (c) {
            case '!':
            case '$':
            case '&':
            case '\'':
            case '(':
            case ')':
            case '*':
            case '+':
            case ',':
            case ';':
            case '=':
            case ':':
            case '[':
            case ']':
            case '<':
            case '>':
            case '"':
                return false;
            default:
                break;
        }
    }
    switch (c) {
        case '-':
        case '_':
        case '.':
        case '~':
            return false;
        case '$':
        case '&':
        case '+':
        case ',':
        case '/':
        case ':':
        case ';':
        case '=':
        case '?':
        case '@':
            switch (mode) {
                case Mode::Path:
                    return c == '?';
                case Mode::PathSegment:
                    return c == '/' || c == ';' || c == ',' || c == '?';
                case Mode::UserPassword:
                    return c == '@' || c == '/' || c == '?' || c == ':';
                case Mode::QueryComponent:
                    return true;
                case Mode::Fragment:
                    return false;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    if (mode == Mode::Fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
    return true;
}

std::string escape(std::string_view s, Mode mode) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        // A literal "+" is escaped to "%2B" in this mode, so a "+" in the output can only stand
        // for a space.
        if (c == ' ' && mode == Mode::QueryComponent) {
            out += '+';
        } else if (shouldEscape(c, mode)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

Result<std::string> unescape(std::string_view s, Mode mode) {
    // The first pass checks the whole text, so the second can read two digits after each "%"
    // without testing bounds again. "%4" and "%zz" fail here, and the error quotes at most three
    // bytes.
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
                std::string_view bad = s.substr(i, 3);
                return Error("invalid URL escape " + text::quote(bad));
            }
            // In a host only the escape of "%" itself and non-ASCII bytes may appear escaped.
            if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25")
                return Error("invalid URL escape " + text::quote(s.substr(i, 3)));
            i += 3;
            continue;
        }
        if ((mode == Mode::Host || mode == Mode::Zone) && static_cast<unsigned char>(c) < 0x80 &&
            shouldEscape(static_cast<unsigned char>(c), mode))
            return Error("invalid character " + text::quote(s.substr(i, 1)) + " in host name");
        ++i;
    }
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
            i += 2;
        } else if (s[i] == '+' && mode == Mode::QueryComponent) {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

// Declared ahead because URL::query() calls it before its definition further down. Both unnamed
// namespace blocks are the same namespace within this source file.
std::optional<Error> parseQueryInto(std::string_view query, Values& values);

Error parseError(std::string_view rawURL, const std::string& reason) {
    return Error("parse " + text::quote(rawURL) + ": " + reason);
}

// Splits "scheme:rest"; an empty scheme when the text does not start with one.
Result<std::pair<std::string, std::string_view>> splitScheme(std::string_view raw) {
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool schemeChar = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (letter) continue;
        if (schemeChar) {
            if (i == 0) return std::pair<std::string, std::string_view>{"", raw};
            continue;
        }
        if (c == ':') {
            if (i == 0) return Error("missing protocol scheme");
            return std::pair<std::string, std::string_view>{text::toLower(raw.substr(0, i)), raw.substr(i + 1)};
        }
        return std::pair<std::string, std::string_view>{"", raw};
    }
    return std::pair<std::string, std::string_view>{"", raw};
}

// Takes the port with its colon. A bare ":" passes, and the number is not checked against a range.
bool validOptionalPort(std::string_view port) {
    if (port.empty()) return true;
    if (port[0] != ':') return false;
    return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the port but leaves it in the result, so "h:80" stays "h:80". A bracketed host is matched
// up to its last "]", because the colons inside an IPv6 address do not start a port; what follows
// the bracket must be empty or a port.
Result<std::string> parseHost(std::string_view host) {
    if (!host.empty() && host[0] == '[') {
        size_t close = host.rfind(']');
        if (close == std::string_view::npos) return Error("missing ']' in host");
        std::string_view colonPort = host.substr(close + 1);
        if (!validOptionalPort(colonPort)) return Error("invalid port " + text::quote(colonPort) + " after host");
        auto inner = unescape(host.substr(0, close + 1), Mode::Zone);
        if (!inner) return inner.error();
        return *inner + std::string(colonPort);
    }
    size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view colonPort = host.substr(colon);
        if (!validOptionalPort(colonPort)) return Error("invalid port " + text::quote(colonPort) + " after host");
    }
    return unescape(host, Mode::Host);
}

// Runs on the still escaped text, which is why "%" is in the list; whether its escapes are
// complete is left to unescape.
bool validUserinfo(std::string_view s) {
    for (char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        if (std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

Status parseAuthority(std::string_view authority, URL& u) {
    // The last "@" ends the user part, so earlier ones belong to it. The first ":" then separates
    // name and password, before decoding: "u:p%40x@h:80" gives the name "u", the password "p@x"
    // and the host "h:80". hasPassword tells "u:@h", with an empty password, from "u@h".
    size_t at = authority.rfind('@');
    auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!host) return host.error();
    u.host = *host;
    if (at == std::string_view::npos) return {};
    std::string_view userinfo = authority.substr(0, at);
    if (!validUserinfo(userinfo)) return Error("net/url: invalid userinfo");
    size_t colon = userinfo.find(':');
    auto user = unescape(userinfo.substr(0, colon), Mode::UserPassword);
    if (!user) return user.error();
    u.username = *user;
    u.hasUser = true;
    if (colon != std::string_view::npos) {
        auto pass = unescape(userinfo.substr(colon + 1), Mode::UserPassword);
        if (!pass) return pass.error();
        u.password = *pass;
        u.hasPassword = true;
    }
    return {};
}

Status setPath(URL& u, std::string_view escaped) {
    auto path = unescape(escaped, Mode::Path);
    if (!path) return path.error();
    u.path = *path;
    // Keeps the written form only when escaping the decoded path would not reproduce it. "/a%2Fb"
    // decodes to "/a/b", which prints without the escape, so rawPath holds "/a%2Fb"; for "/a%20b"
    // it stays empty.
    u.rawPath = escape(u.path, Mode::Path) == escaped ? std::string() : std::string(escaped);
    return {};
}

bool hasControlByte(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f;
    });
}

Result<URL> parseNoFragment(std::string_view raw, bool viaRequest) {
    // Looks at the raw text only; an escaped control byte such as "%0A" in a path gets through and
    // is decoded later.
    if (hasControlByte(raw)) return Error("net/url: invalid control character in URL");
    if (raw.empty() && viaRequest) return Error("empty url");
    URL u;
    if (raw == "*") {
        u.path = "*";
        return u;
    }
    auto split = splitScheme(raw);
    if (!split) return split.error();
    u.scheme = split->first;
    std::string_view rest = split->second;

    // A single "?" at the very end leaves rawQuery empty, so the flag is what lets toString print
    // it again. "a?b?" takes the other branch and has the query "b?".
    if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
        u.forceQuery = true;
        rest.remove_suffix(1);
    } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
        u.rawQuery = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }

    if (!rest.starts_with('/')) {
        // With a scheme and no leading slash the rest is kept undivided: "mailto:x" has the opaque
        // part "x", and "localhost:80" is read as scheme "localhost" with the opaque part "80".
        if (!u.scheme.empty()) {
            u.opaque = std::string(rest);
            return u;
        }
        if (viaRequest) return Error("invalid URI for request");
        std::string_view segment = rest.substr(0, rest.find('/'));
        if (segment.find(':') != std::string_view::npos) return Error("first path segment in URL cannot contain colon");
    }
    if ((!u.scheme.empty() || (!viaRequest && !rest.starts_with("///"))) && rest.starts_with("//")) {
        std::string_view authority = rest.substr(2);
        size_t slash = authority.find('/');
        // Must come before authority is shortened, since the path is taken from the same view.
        rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
        authority = authority.substr(0, slash);
        if (auto st = parseAuthority(authority, u); !st) return st.error();
    }
    if (auto st = setPath(u, rest); !st) return st.error();
    return u;
}

}  // namespace

Result<URL> parse(std::string_view rawURL) {
    size_t hash = rawURL.find('#');
    std::string_view main = rawURL.substr(0, hash);
    auto u = parseNoFragment(main, false);
    if (!u) return parseError(main, u.error().message());
    if (hash != std::string_view::npos) {
        auto fragment = unescape(rawURL.substr(hash + 1), Mode::Fragment);
        if (!fragment) return parseError(rawURL, fragment.error().message());
        u->fragment = *fragment;
    }
    return u;
}

// "#" is not split off here: in "/a#b" it remains part of the path.
Result<URL> parseRequestURI(std::string_view rawURL) {
    auto u = parseNoFragment(rawURL, true);
    if (!u) return parseError(rawURL, u.error().message());
    return u;
}

std::string URL::escapedPath() const {
    if (!rawPath.empty()) {
        // rawPath is only a hint: the fields are public, so path may have been changed since
        // parsing. It is used only while it still decodes to path; otherwise the path is escaped
        // afresh.
        auto decoded = unescape(rawPath, Mode::Path);
        if (decoded && *decoded == path) return rawPath;
    }
    if (path == "*") return "*";
    return escape(path, Mode::Path);
}

std::string URL::toString() const {
    std::string buf;
    if (!scheme.empty()) buf += scheme + ":";
    // A non-empty opaque part replaces user, host and path in the output; query and fragment still
    // follow.
    if (!opaque.empty()) {
        buf += opaque;
    } else {
        if (!scheme.empty() || !host.empty() || hasUser) {
            if (!host.empty() || !path.empty() || hasUser) buf += "//";
            if (hasUser) {
                buf += escape(username, Mode::UserPassword);
                if (hasPassword) buf += ":" + escape(password, Mode::UserPassword);
                buf += "@";
            }
            if (!host.empty()) buf += escape(host, Mode::Host);
        }
        std::string p = escapedPath();
        // Without the slash a path such as "x" would run into the host name.
        if (!p.empty() && p[0] != '/' && !host.empty()) buf += "/";
        if (buf.empty()) {
            // A relative path whose first segment holds a colon would read as a scheme.
            std::string_view segment = std::string_view(p).substr(0, p.find('/'));
            if (segment.find(':') != std::string_view::npos) buf += "./";
        }
        buf += p;
    }
    if (forceQuery || !rawQuery.empty()) {
        buf += '?';
        buf += rawQuery;
    }
    if (!fragment.empty()) {
        buf += '#';
        buf += escape(fragment, Mode::Fragment);
    }
    return buf;
}

// "[::1]:80" gives "::1" and "h:80" gives "h"; without a colon, rfind returns npos and the whole
// host is taken.
std::string URL::hostname() const {
    std::string_view h = host;
    if (h.starts_with('[')) {
        size_t close = h.find(']');
        return std::string(h.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return std::string(h.substr(0, h.rfind(':')));
}

std::string URL::port() const {
    std::string_view h = host;
    size_t colon = h.rfind(':');
    if (colon == std::string_view::npos) return {};
    // The last colon lies inside the brackets, so it belongs to the address: "[::1]" has no port,
    // while "[::1]:80" has "80".
    if (h.starts_with('[') && h.find(']') > colon) return {};
    return std::string(h.substr(colon + 1));
}

Values URL::query() const {
    Values values;
    (void)parseQueryInto(rawQuery, values);
    return values;
}

std::string pathEscape(std::string_view s) { return escape(s, Mode::PathSegment); }
std::string queryEscape(std::string_view s) { return escape(s, Mode::QueryComponent); }
Result<std::string> pathUnescape(std::string_view s) { return unescape(s, Mode::PathSegment); }
Result<std::string> queryUnescape(std::string_view s) { return unescape(s, Mode::QueryComponent); }

std::string encodeValues(const Values& values) {
    std::string out;
    for (const auto& [key, list] : values) {
        std::string k = queryEscape(key);
        for (const auto& v : list) {
            // An empty out means that no pair has been written yet, because even an empty key and
            // value add "=". A key with an empty list prints nothing.
            if (!out.empty()) out += '&';
            out += k + "=" + queryEscape(v);
        }
    }
    return out;
}

namespace {

// Adds every well-formed pair; returns the first error met.
std::optional<Error> parseQueryInto(std::string_view query, Values& values) {
    std::optional<Error> first;
    for (std::string_view rest = query; !rest.empty();) {
        size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (pair.empty()) continue;
        // Such a pair is skipped whole instead of being split at the semicolon; later pairs are
        // still read.
        if (pair.find(';') != std::string_view::npos) {
            if (!first) first = Error("invalid semicolon separator in query");
            continue;
        }
        // Split at the first "=" before decoding: "a=b=c" gives "a" the value "b=c", and "a" alone
        // gets an empty value.
        size_t eq = pair.find('=');
        auto key = queryUnescape(pair.substr(0, eq));
        auto value = queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!key || !value) {
            if (!first) first = key ? value.error() : key.error();
            continue;
        }
        // Repeated keys collect their values in order: "a=1&b=2&a=3" gives "a" the values "1" and
        // "3".
        values[*key].push_back(*value);
    }
    return first;
}

}  // namespace

Result<Values> parseQuery(std::string_view query) {
    Values values;
    // One bad pair drops the pairs already collected, whereas URL::query() ignores the error and
    // keeps them.
    if (auto err = parseQueryInto(query, values)) return *err;
    return values;
}

}  // namespace zelk::url
