#include "controlplane/transport.h"
#include "controlplane/http_library.h"

#include <dlfcn.h>

// Only the declarations and constants of libcurl: the library itself is opened when the first
// request is made (see openCurl), so that commands which send nothing never load it nor the
// TLS, compression and directory libraries it pulls in.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "util/text.h"

namespace zelk::controlplane {
namespace {

// Streamed bodies arrive in larger pieces: fewer calls per byte on fast links.
constexpr long kStreamBufferBytes = 128 * 1024;

// The functions of libcurl this transport calls.
struct CurlAPI {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_cleanup) url_cleanup = nullptr;
    decltype(&curl_url_set) url_set = nullptr;
    decltype(&curl_url_get) url_get = nullptr;
    decltype(&curl_url_strerror) url_strerror = nullptr;
    decltype(&curl_free) free = nullptr;
};

template <class F>
bool resolve(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

std::string loaderError() {
    const char* e = dlerror();
    return e != nullptr ? text::trim(e) : std::string("unknown error");
}

Result<CurlAPI> loadCurl(const std::string& name) {
    // Bound lazily, as a linked library would be: binding every symbol of libcurl and its
    // dependencies up front costs a request tens of milliseconds. Each function this transport
    // calls is looked up below, so a library that lacks one still fails here, with its name.
    void* library = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return Error("cannot load the HTTP library: " + loaderError());
    CurlAPI api;
    const bool complete =
        resolve(library, "curl_global_init", api.global_init) && resolve(library, "curl_easy_init", api.easy_init) &&
        resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
        resolve(library, "curl_easy_reset", api.easy_reset) && resolve(library, "curl_easy_setopt", api.easy_setopt) &&
        resolve(library, "curl_easy_perform", api.easy_perform) &&
        resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
        resolve(library, "curl_easy_strerror", api.easy_strerror) &&
        resolve(library, "curl_slist_append", api.slist_append) &&
        resolve(library, "curl_slist_free_all", api.slist_free_all) && resolve(library, "curl_url", api.url) &&
        resolve(library, "curl_url_cleanup", api.url_cleanup) && resolve(library, "curl_url_set", api.url_set) &&
        resolve(library, "curl_url_get", api.url_get) && resolve(library, "curl_url_strerror", api.url_strerror) &&
        resolve(library, "curl_free", api.free);
    if (!complete) {
        Error e("cannot load the HTTP library: " + loaderError());
        dlclose(library);
        return e;
    }
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return Error("cannot start the HTTP library " + name);  // stays loaded: its state is unknown
    }
    return api;
}

// The library of that name, opened and started on first use and kept for the life of the
// process; a failure is remembered as well.
Result<const CurlAPI*> openCurl(std::string_view requested = kHTTPLibrary) {
    static std::mutex mutex;
    static std::map<std::string, Result<CurlAPI>> opened;
    const std::string name(requested);
    std::lock_guard lock(mutex);
    auto it = opened.find(name);
    if (it == opened.end()) it = opened.emplace(name, loadCurl(name)).first;
    if (!it->second) return it->second.error();
    return &*it->second;
}

struct EasyDeleter {
    const CurlAPI* api;
    void operator()(CURL* h) const { api->easy_cleanup(h); }
};
struct SlistDeleter {
    const CurlAPI* api;
    void operator()(curl_slist* l) const { api->slist_free_all(l); }
};
struct URLDeleter {
    const CurlAPI* api;
    void operator()(CURLU* u) const { api->url_cleanup(u); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

std::string urlPart(const CurlAPI& api, CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (api.url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
    std::string s(value);
    api.free(value);
    return s;
}

bool hasControlCharacter(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f;
    });
}

// What one hop of a request collects while curl runs.
struct Transfer {
    const HTTPRequest* request = nullptr;
    HTTPResponse* response = nullptr;
    size_t received = 0;
    bool tooLarge = false;
    bool stoppedByReceiver = false;
    int code = 0;                        // of the latest status line
    bool final = false;                  // the headers of the answer that is not followed have arrived
    std::optional<Error> receiverError;  // from onResponse
    // Idle mode: the deadline for the final headers, then the time of the latest byte.
    std::chrono::steady_clock::time_point headersDeadline;
    std::chrono::steady_clock::time_point lastData;
    bool headersTimedOut = false;
    bool idleTimedOut = false;
};

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int statusCodeOf(std::string_view statusText) {
    int code = 0;
    for (size_t i = 0; i < statusText.size() && i < 3 && statusText[i] >= '0' && statusText[i] <= '9'; ++i) {
        code = code * 10 + (statusText[i] - '0');
    }
    return code;
}

// The end of a header block: an interim (1xx) answer is followed by another; a redirect that
// will be followed is not the final answer.
bool onHeadersEnd(Transfer* t) {
    if (t->code >= 100 && t->code < 200) return true;
    HTTPResponse& r = *t->response;
    if (t->request->followRedirects && isRedirect(t->code) && !text::trim(r.header("Location")).empty()) return true;
    t->final = true;
    t->lastData = std::chrono::steady_clock::now();
    r.status = t->code;
    if (r.statusText.empty() || r.statusText == std::to_string(t->code)) r.statusText = statusWithReason(t->code);
    if (t->request->onResponse) {
        if (Status st = t->request->onResponse(r); !st) {
            t->receiverError = st.error();
            return false;
        }
    }
    return true;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (text::startsWith(line, "HTTP/")) {
        // A new status line (after 100 Continue or a redirect): forget the earlier headers.
        t->response->headers.clear();
        auto sp = line.find(' ');
        t->response->statusText = sp == std::string_view::npos ? std::string() : text::trim(line.substr(sp + 1));
        t->code = statusCodeOf(t->response->statusText);
        return size * count;
    }
    if (line.empty()) return onHeadersEnd(t) ? size * count : 0;
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->response->headers.emplace_back(std::string(line.substr(0, colon)), text::trim(line.substr(colon + 1)));
    }
    return size * count;
}

size_t onBodyData(char* data, size_t size, size_t count, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const size_t n = size * count;
    t->received += n;
    if (t->received > t->request->maxResponseBytes) {
        t->tooLarge = true;
        return 0;  // aborts the transfer
    }
    if (!t->final) return n;  // the body of a redirect that is followed
    t->lastData = std::chrono::steady_clock::now();
    if (t->request->onBody) {
        if (!t->request->onBody(std::string_view(data, n))) {
            t->stoppedByReceiver = true;
            return 0;
        }
    } else {
        t->response->body.append(data, n);
    }
    return n;
}

// Idle mode: curl calls this at least about once a second, data or not.
int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(userdata);
    const auto now = std::chrono::steady_clock::now();
    if (!t->final && now >= t->headersDeadline) {
        t->headersTimedOut = true;
        return 1;
    }
    if (t->final && now - t->lastData >= *t->request->idleTimeout) {
        t->idleTimedOut = true;
        return 1;
    }
    return 0;
}

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || text::startsWith(host, "127.") || host == "::1";
}

// The proxy for one URL, from the Context's environment: the scheme's own variable, then
// ALL_PROXY; loopback addresses never go through a proxy. Empty text disables proxies, so
// curl does not consult the process environment behind the Context's back.
std::string proxyFor(const Context& ctx, const URLParts& url) {
    if (isLoopbackHost(url.host)) return {};
    auto first = [&](std::initializer_list<const char*> names) {
        for (const char* n : names) {
            std::string v = text::trim(ctx.env(n));
            if (!v.empty()) return v;
        }
        return std::string();
    };
    std::string proxy =
        url.scheme == "https" ? first({"HTTPS_PROXY", "https_proxy"}) : first({"HTTP_PROXY", "http_proxy"});
    if (proxy.empty()) proxy = first({"ALL_PROXY", "all_proxy"});
    return proxy;
}

std::string noProxyList(const Context& ctx) {
    std::string v = text::trim(ctx.env("NO_PROXY"));
    return v.empty() ? text::trim(ctx.env("no_proxy")) : v;
}

bool headerIn(const std::string& name, const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return text::equalFold(n, name); });
}

std::string limitText(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

std::string describeCurlError(const CurlAPI& api, CURLcode code, const char* detail,
                              std::chrono::milliseconds timeout) {
    if (code == CURLE_OPERATION_TIMEDOUT) return "request timed out after " + limitText(timeout);
    std::string d = text::trim(detail ? detail : "");
    return d.empty() ? api.easy_strerror(code) : d;
}

// One request to one URL, without following redirects.
Status performOnce(const Context& ctx, const CurlAPI& api, CURL* h, const HTTPRequest& request, const std::string& url,
                   const URLParts& parts, const HeaderList& headers, std::chrono::milliseconds remaining,
                   HTTPResponse& response) {
    api.easy_reset(h);
    char errbuf[CURL_ERROR_SIZE] = {0};
    Transfer transfer;
    transfer.request = &request;
    transfer.response = &response;
    response = HTTPResponse{};

    api.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    api.easy_setopt(h, CURLOPT_URL, url.c_str());
    // The path goes out exactly as built: curl would otherwise resolve "." and ".." segments,
    // and an id of ".." would then address another resource than the one named.
    api.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (request.idleTimeout) {
        transfer.headersDeadline = std::chrono::steady_clock::now() + remaining;
        api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        api.easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    } else {
        api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, remaining.count())));
    }
    if (request.onBody) api.easy_setopt(h, CURLOPT_BUFFERSIZE, kStreamBufferBytes);
    api.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string proxy = proxyFor(ctx, parts);
    api.easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    const std::string noProxy = noProxyList(ctx);
    if (!noProxy.empty()) api.easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
    if (request.maxResponseBytes < static_cast<size_t>(std::numeric_limits<curl_off_t>::max())) {
        api.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxResponseBytes));
    }

    if (request.method == "HEAD") {
        api.easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        api.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }

    // Exactly the given headers: curl's own Accept and Expect are switched off, and it adds
    // a Content-Type of its own to bodies only when none is given.
    curl_slist* raw = nullptr;
    for (const auto& [name, value] : headers) {
        if (hasControlCharacter(name) || hasControlCharacter(value) || name.empty()) {
            api.slist_free_all(raw);
            return Error("invalid header field value for " + text::quote(name));
        }
        raw = api.slist_append(raw, (name + ": " + value).c_str());
    }
    raw = api.slist_append(raw, "Accept:");
    raw = api.slist_append(raw, "Expect:");
    if (request.body && std::none_of(headers.begin(), headers.end(),
                                     [](const auto& hd) { return text::equalFold(hd.first, "Content-Type"); })) {
        raw = api.slist_append(raw, "Content-Type:");
    }
    Slist headerList(raw, SlistDeleter{&api});
    api.easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());

    api.easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
    api.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    api.easy_setopt(h, CURLOPT_WRITEFUNCTION, onBodyData);
    api.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    const std::string where = request.method + " " + text::quote(redactURL(url)) + ": ";
    CURLcode rc = api.easy_perform(h);
    long status = 0;
    api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    if (response.statusText.empty() || response.statusText == std::to_string(status)) {
        response.statusText = statusWithReason(response.status);
    }
    if (transfer.receiverError) return *transfer.receiverError;
    if (transfer.headersTimedOut)
        return Error(where + describeCurlError(api, CURLE_OPERATION_TIMEDOUT, nullptr, request.timeout));
    if (transfer.idleTimedOut) return Error(where + "no data received for " + limitText(*request.idleTimeout));
    if (transfer.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        return Error(where + "response body is larger than " + std::to_string(request.maxResponseBytes) +
                     " bytes (status " + response.statusText + ")");
    }
    if (transfer.stoppedByReceiver) {
        return Error(where + "response body was not accepted");
    }
    if (rc != CURLE_OK) {
        return Error(where + describeCurlError(api, rc, errbuf, request.timeout));
    }
    response.url = url;
    return {};
}

// The method and body after a redirect, as common clients do: 303 turns every method but
// HEAD into a body-less GET, and so do 301 and 302 for POST; 307 and 308 keep both.
void adjustForRedirect(int status, HTTPRequest& hop) {
    const bool toGet =
        (status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST");
    if (toGet) {
        hop.method = "GET";
        hop.body.reset();
        hop.headers.erase(std::remove_if(hop.headers.begin(), hop.headers.end(),
                                         [](const auto& hd) { return text::equalFold(hd.first, "Content-Type"); }),
                          hop.headers.end());
    }
}

}  // namespace

std::string printableLine(std::string_view s) {
    std::string valid = text::toValidUTF8(s);
    std::string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size();) {
        text::Rune r = text::decodeRune(valid, i);
        const bool control = r.value < 0x20 || r.value == 0x7f || (r.value >= 0x80 && r.value < 0xa0);
        if (control) {
            out.push_back(' ');
        } else {
            out.append(valid, i, r.length);
        }
        i += r.length;
    }
    return out;
}

std::string HTTPResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (text::equalFold(n, name)) return v;
    }
    return {};
}

Result<URLParts> parseURLWith(const CurlAPI& api, std::string_view url) {
    if (hasControlCharacter(url)) return Error("parse " + text::quote(url) + ": invalid control character in URL");
    URLHandle u(api.url(), URLDeleter{&api});
    const std::string s(url);
    CURLUcode rc = api.url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (rc != CURLUE_OK) {
        return Error("parse " + text::quote(redactURL(url)) + ": " + api.url_strerror(rc));
    }
    URLParts parts;
    parts.scheme = text::toLower(urlPart(api, u.get(), CURLUPART_SCHEME));
    parts.host = text::toLower(urlPart(api, u.get(), CURLUPART_HOST));
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    const std::string port = urlPart(api, u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    parts.port = port.empty() ? 0 : std::stoi(port);
    parts.path = urlPart(api, u.get(), CURLUPART_PATH);
    return parts;
}

namespace {

// Query parameters whose values are secrets by their name: tokens, keys, passwords, signatures.
bool secretQueryName(std::string_view name) {
    const std::string lower = text::toLower(name);
    for (std::string_view word :
         {"token", "secret", "pass", "pwd", "key", "sig", "auth", "session", "credential", "code"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

std::string redactQuery(std::string_view query) {
    std::string out;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find_first_of("&;", start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (eq != std::string_view::npos && secretQueryName(pair.substr(0, eq))) {
            out.append(pair.substr(0, eq + 1));
            out += "[redacted]";
        } else {
            out.append(pair);
        }
        if (end == query.size()) break;
        out += query[end];
        start = end + 1;
    }
    return out;
}

}  // namespace

Result<URLParts> parseURL(std::string_view url) {
    auto api = openCurl();
    if (!api) return api.error();
    return parseURLWith(**api, url);
}

Status loadHTTPLibrary(std::string_view name) {
    auto api = openCurl(name);
    if (!api) return api.error();
    return {};
}

std::string redactURL(std::string_view url) {
    // scheme://user:pass@host... → scheme://host...; also "user:pass@host/..." without a scheme.
    const auto scheme = url.find("://");
    const size_t authorityStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    auto authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
    std::string out(url.substr(0, authorityStart));
    const auto at = url.substr(authorityStart, authorityEnd - authorityStart).rfind('@');
    out.append(url.substr(at == std::string_view::npos ? authorityStart : authorityStart + at + 1,
                          authorityEnd - (at == std::string_view::npos ? authorityStart : authorityStart + at + 1)));
    std::string_view rest = url.substr(authorityEnd);
    // Secrets in the query: ?token=... and the like.
    const auto question = rest.find('?');
    if (question == std::string_view::npos) return out + std::string(rest);
    const auto hash = rest.find('#', question);
    const size_t queryEnd = hash == std::string_view::npos ? rest.size() : hash;
    out.append(rest.substr(0, question + 1));
    out += redactQuery(rest.substr(question + 1, queryEnd - question - 1));
    out.append(rest.substr(queryEnd));
    return out;
}

bool sameOrigin(const URLParts& a, const URLParts& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

Result<HTTPResponse> sendHTTP(const Context& ctx, const HTTPRequest& request) {
    auto api = openCurl();
    if (!api) return api.error();
    const CurlAPI& curl = **api;
    auto origin = parseURLWith(curl, request.url);
    if (!origin)
        return Error(request.method + " " + text::quote(redactURL(request.url)) + ": " + origin.error().message());
    if (origin->scheme != "http" && origin->scheme != "https") {
        return Error(request.method + " " + text::quote(redactURL(request.url)) + ": unsupported protocol scheme " +
                     text::quote(origin->scheme));
    }
    EasyHandle handle(curl.easy_init(), EasyDeleter{&curl});
    if (!handle) return Error("could not start an HTTP request");

    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    HTTPRequest hop = request;
    URLParts hopParts = *origin;
    bool credentialsDropped = false;
    HTTPResponse response;
    for (int redirects = 0;; ++redirects) {
        auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) {
            return Error(request.method + " " + text::quote(redactURL(hop.url)) + ": " +
                         describeCurlError(curl, CURLE_OPERATION_TIMEDOUT, nullptr, request.timeout));
        }
        Status sent = performOnce(ctx, curl, handle.get(), hop, hop.url, hopParts, hop.headers, remaining, response);
        if (!sent) return sent.error();
        if (!request.followRedirects || !isRedirect(response.status)) return response;

        char* location = nullptr;
        curl.easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &location);
        if (location == nullptr || *location == '\0') return response;  // no Location: the answer stands
        if (redirects + 1 > request.maxRedirects) {
            return Error(request.method + " " + text::quote(redactURL(hop.url)) + ": stopped after " +
                         std::to_string(request.maxRedirects) + " redirects");
        }
        std::string next = location;
        auto nextParts = parseURLWith(curl, next);
        if (!nextParts)
            return Error("redirect from " + text::quote(redactURL(hop.url)) + ": " + nextParts.error().message());
        if (nextParts->scheme != "http" && nextParts->scheme != "https") {
            return Error("redirect from " + text::quote(redactURL(hop.url)) + ": unsupported protocol scheme " +
                         text::quote(nextParts->scheme));
        }
        adjustForRedirect(response.status, hop);
        // Credentials belong to the origin of the original request; once the chain leaves it
        // they are gone for good, even if a later hop comes back.
        if (!credentialsDropped && !sameOrigin(*origin, *nextParts)) credentialsDropped = true;
        if (credentialsDropped) {
            hop.headers.erase(
                std::remove_if(hop.headers.begin(), hop.headers.end(),
                               [&](const auto& hd) { return headerIn(hd.first, request.credentialHeaders); }),
                hop.headers.end());
        }
        hop.url = next;
        hopParts = *nextParts;
    }
}

std::string statusReasonPhrase(int code) {
    switch (code) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "Request URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Requested Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

std::string statusWithReason(int code) {
    std::string phrase = statusReasonPhrase(code);
    return phrase.empty() ? std::to_string(code) : std::to_string(code) + " " + phrase;
}

}  // namespace zelk::controlplane
