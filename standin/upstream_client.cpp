/*
 * Sends one HTTP/1.1 request over a plain TCP socket and parses the answer, keeping at most one
 * open socket for each host:port string and thread. exchange() picks or opens the connection,
 * builds the request text once and hands both to exchangeOn(), which writes the text and then
 * reads head and body through a Reader made for that one answer. How the body is framed decides
 * whether the socket can serve another request; in other cases exchange() closes it. Body bytes
 * are reserved in the ByteBudget before or while they are read, and the reservation lives as long
 * as the answer's lease. Failures come back as text in answer.error.
 */
#include "upstream_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnectTimeoutMs = 5000;
// A blocking read or write waits at most this long before the exchange's deadline is looked at
// again. The socket's timeouts are set to it when the connection opens and are lowered only in
// the last moments before a deadline, never once per request.
constexpr int64_t kWaitSliceMs = 1000;
// Also the limit of each chunk-size line, and of a chunked body's trailers taken together.
constexpr size_t kMaxHead = 64 * 1024;  // status line and headers
// Past this many upstreams a thread closes its connections and starts again.
constexpr size_t kMaxConnections = 64;

// Rounds toward zero, so 0.9 ms left counts as 0, which the callers treat as a deadline already
// passed.
int64_t millisUntil(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// Owns one descriptor, with -1 meaning closed. It can be moved but not copied, so a descriptor is
// closed once; the remembered timeout moves along with it because it describes that descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { reset(); }
    Socket(Socket&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), timeoutMs_(std::exchange(other.timeoutMs_, 0)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
            timeoutMs_ = std::exchange(other.timeoutMs_, 0);
        }
        return *this;
    }
    int fd() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        timeoutMs_ = 0;
    }

    // Makes a blocking read or write wait no longer than the deadline allows (and at most
    // kWaitSliceMs). False when the deadline has passed (errno ETIMEDOUT) or the timeouts cannot
    // be set.
    bool fitTimeouts(Clock::time_point deadline) {
        const int64_t left = millisUntil(deadline);
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        const int64_t wanted = std::min(kWaitSliceMs, left);
        // Skips the system calls while the present setting still fits. With 1000 set and 30000 ms
        // left nothing changes; with 400 left, 1000 would overshoot and 400 is set; a later
        // request with 30000 left finds 400 below the wanted 1000 and raises it again.
        if (timeoutMs_ > 0 && timeoutMs_ <= left && timeoutMs_ >= wanted) return true;
        // 400 ms becomes 0 s and 400000 µs. At least 1 ms is left at this point, which matters
        // because a zero timeval would mean waiting without limit.
        const timeval timeout{static_cast<time_t>(wanted / 1000), static_cast<suseconds_t>(wanted % 1000 * 1000)};
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
            return false;
        timeoutMs_ = wanted;
        return true;
    }

private:
    int fd_ = -1;
    int64_t timeoutMs_ = 0;  // what the socket's read and write timeouts are set to; 0: not set
};

std::string errnoText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// "[::1]:8080" gives host "::1" and port "8080", and a bare "example" gets port 80. An IPv6
// address needs its brackets, since otherwise its last colon would be taken as the start of the
// port. "example:" with nothing after the colon is refused.
bool splitHostPort(const std::string& hostPort, std::string& host, std::string& port) {
    std::string rest;
    if (!hostPort.empty() && hostPort[0] == '[') {
        const auto close = hostPort.find(']');
        if (close == std::string::npos) return false;
        host = hostPort.substr(1, close - 1);
        rest = hostPort.substr(close + 1);
    } else {
        const auto colon = hostPort.rfind(':');
        host = hostPort.substr(0, colon);
        rest = colon == std::string::npos ? "" : hostPort.substr(colon);
    }
    if (rest.empty())
        port = "80";
    else if (rest[0] == ':' && rest.size() > 1)
        port = rest.substr(1);
    else
        return false;
    return !host.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
}

// Connects with a time limit, then leaves the socket blocking under read and write timeouts.
std::string connectTo(const std::string& hostPort, Socket& out) {
    std::string host, port;
    if (!splitHostPort(hostPort, host, port)) return "the upstream address is malformed";
    // The address family stays unspecified, so IPv4 and IPv6 results are both tried. The port is
    // already known to be digits, and AI_NUMERICSERV keeps it from being looked up as a service
    // name.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return "cannot resolve " + host + ": " + ::gai_strerror(rc);
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    std::string failure = "cannot connect";
    // Addresses are tried in the resolver's order until one connects. Each failure replaces the
    // one before, so the caller gets the last; `s` closes its descriptor on every `continue`, and
    // `out` is touched only on success.
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // Non-blocking for the connect alone, so that poll() below can bound the wait.
        Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!s.open()) {
            failure = errnoText("socket", errno);
            continue;
        }
        if (::connect(s.fd(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                failure = errnoText("connect", errno);
                continue;
            }
            pollfd p{s.fd(), POLLOUT, 0};
            int n = 0;
            do n = ::poll(&p, 1, kConnectTimeoutMs);
            while (n < 0 && errno == EINTR);
            if (n == 0) {
                failure = "connect: timed out";
                continue;
            }
            // Being writable only says that the connect has ended, not how. SO_ERROR holds its
            // result, with 0 for success; if poll() itself failed, its errno is used instead.
            int err = n < 0 ? errno : 0;
            socklen_t len = sizeof err;
            if (n > 0 && ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err != 0) {
                failure = errnoText("connect", err);
                continue;
            }
        }
        // Blocking mode has to come back: the read and write timeouts have no effect on a
        // non-blocking socket, and the loops that go on after EAGAIN would spin until the
        // deadline. TCP_NODELAY lets a small request leave without waiting for earlier data to be
        // acknowledged.
        const int flags = ::fcntl(s.fd(), F_GETFL);
        const int one = 1;
        if (flags < 0 || ::fcntl(s.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
            ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
            failure = errnoText("socket options", errno);
            continue;
        }
        out = std::move(s);
        return {};
    }
    return failure;
}

// True for a NUL as well, because strchr() also finds the string's terminator; callers must rule
// out 0 themselves, as sendable() does.
bool isTokenChar(unsigned char c) { return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; }

// A header that would break the request's framing is not sent.
bool sendable(const std::string& name, const std::string& value) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c == 0 || !isTokenChar(c)) return false;
    // A CR or LF in a value would end its line and let the rest pass as another header.
    for (unsigned char c : value)
        if (c == '\r' || c == '\n' || c == 0) return false;
    return true;
}

// Spaces, control characters and bytes past ASCII are percent-encoded; everything else goes
// as it is, already-encoded sequences included.
void appendTarget(std::string& out, const std::string& target) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // A target of "?a=1" goes out as "/?a=1", and an empty one as "/".
    if (target.empty() || target[0] != '/') out += '/';
    for (unsigned char c : target) {
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            // The high and low halves of the byte each pick a digit: 0xC3 gives 12 and 3, so
            // "%C3".
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because tolower() is undefined for negative values,
    // which bytes past ASCII have where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Whether a comma-separated header value names `token` (compared without case).
bool listHas(const std::string& value, std::string_view token) {
    size_t start = 0;
    // `start` may equal the size after a trailing comma: "a," yields the items "a" and "", then
    // stops. Only the items are lowered, so `token` must be given in lower case, and it has to
    // match a whole item.
    while (start <= value.size()) {
        const auto comma = value.find(',', start);
        const auto item =
            trim(std::string_view(value).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (lower(item) == token) return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

// exchangeOn() compares the Reader's error with this text to set overBudget, so rest() must report
// it unchanged.
constexpr const char* kOverBudget = "the stand-in holds too many upstream answers in memory";

// Reads one answer from a blocking socket, all of it by a deadline.
class Reader {
public:
    Reader(Socket& socket, Clock::time_point deadline) : socket_(socket), deadline_(deadline) {}

    // False on a closed connection or an error (error() says which).
    bool line(std::string& out, size_t& budget) {
        // Each line is charged to the caller's budget with its line end, so one budget passed to
        // several calls limits them together. "Age: 0\r\n" costs 8 and returns 6 characters. A
        // bare LF also ends a line.
        for (;;) {
            const auto nl = buffer_.find('\n', pos_);
            if (nl != std::string::npos) {
                const size_t length = nl + 1 - pos_;
                if (length > budget) return fail("the upstream's headers are too large");
                budget -= length;
                out.assign(buffer_, pos_, nl - pos_);
                if (!out.empty() && out.back() == '\r') out.pop_back();
                pos_ = nl + 1;
                return true;
            }
            // Stops a line that never ends: once the unread part exceeds the budget, no newline
            // could make it fit.
            if (buffer_.size() - pos_ > budget) return fail("the upstream's headers are too large");
            if (!fill()) return false;
        }
    }

    // The bytes gather in the buffer first and reach `out` only when all `n` are there, so a
    // failed call leaves `out` as it was. It sets no limit of its own; callers check the size and
    // reserve it beforehand.
    bool exact(size_t n, std::string& out) {
        while (buffer_.size() - pos_ < n)
            if (!fill()) return false;
        out.append(buffer_, pos_, n);
        pos_ += n;
        compact();
        return true;
    }

    // Everything up to the end of the connection, at most `max` bytes (more is an error), held
    // in `lease` as it comes.
    bool rest(std::string& out, size_t max, BudgetLease& lease) {
        for (;;) {
            out.append(buffer_, pos_);
            pos_ = buffer_.size();
            compact();
            // No error text is set here. Callers recognise this case by `out` being longer than
            // `max`, which is possible because the bytes are appended before the check.
            if (out.size() > max) return false;
            if (!lease.hold(out.size())) return fail(kOverBudget);
            // An orderly close is the body's end and counts as success. A timeout or a reset
            // leaves an error text, so a body cut short that way is not taken for a whole one.
            if (!fill()) return closed_ && error_.empty();
        }
    }

    // Once a single byte has come, a closed connection is no longer reported as stale, and the
    // request is not sent again.
    bool received() const { return total_ > 0; }
    // Bytes past the answer: the connection no longer frames answers to requests.
    bool leftover() const { return pos_ < buffer_.size(); }
    bool closed() const { return closed_; }
    const std::string& error() const { return error_; }
    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }

private:
    // Adds at least one byte to the buffer or returns false, so loops built on it always move
    // forward or end.
    bool fill() {
        char chunk[16384];
        for (;;) {
            if (!socket_.fitTimeouts(deadline_)) {
                error_ = errno == ETIMEDOUT ? "read: timed out" : errnoText("socket options", errno);
                return false;
            }
            const ssize_t n = ::recv(socket_.fd(), chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer_.append(chunk, static_cast<size_t>(n));
                total_ += static_cast<size_t>(n);
                return true;
            }
            // Leaves error_ empty, which is how rest() tells the end of a body from a failure and
            // why failed() in exchangeOn() takes a fallback text.
            if (n == 0) {
                closed_ = true;
                return false;
            }
            // A wait that timed out before the deadline goes on.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            error_ = errnoText("read", errno);
            // A reset counts as closed too, so one that comes before the first byte can lead to a
            // retry.
            if (errno == ECONNRESET) closed_ = true;
            return false;
        }
    }

    void compact() {
        // Erasing shifts the unread bytes down, so it waits until the used part is both large and
        // more than half of the buffer; each erase then moves fewer bytes than it frees. With pos_
        // at 70000, a buffer of 100000 is compacted and one of 200000 is not.
        if (pos_ > 65536 && pos_ * 2 > buffer_.size()) {
            buffer_.erase(0, pos_);
            pos_ = 0;
        }
    }

    Socket& socket_;
    Clock::time_point deadline_;
    std::string buffer_;
    // Start of the unread bytes in buffer_. It never passes the buffer's end, so `buffer_.size() -
    // pos_` cannot wrap.
    size_t pos_ = 0;
    size_t total_ = 0;
    bool closed_ = false;
    std::string error_;
};

std::string requestText(const std::string& hostPort, const UpstreamRequest& request) {
    std::string text;
    text.reserve(256 + request.target.size() + request.body.size());
    text += request.method;
    text += ' ';
    appendTarget(text, request.target);
    text += " HTTP/1.1\r\nHost: ";
    text += hostPort;
    text += "\r\n";
    // Names are not compared with the lines written here, so a Host or Content-Length in the list
    // would go out twice; the caller has to leave them out. An unsendable header is dropped and
    // the others still go.
    for (const auto& [name, value] : request.headers) {
        if (!sendable(name, value)) continue;
        text += name;
        text += ": ";
        text += value;
        text += "\r\n";
    }
    // A POST, PUT or PATCH without a body still says "Content-Length: 0", while a bodiless GET has
    // no such line.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
        text += "Content-Length: ";
        text += std::to_string(request.body.size());
        text += "\r\n";
    }
    text += "\r\n";
    text += request.body;
    return text;
}

// send() may take only part of the text: if 4000 of 10000 bytes go, the next round starts at
// offset 4000. `err` is set only when the result is false.
bool sendAll(Socket& socket, const std::string& text, Clock::time_point deadline, int& err) {
    size_t sent = 0;
    while (sent < text.size()) {
        if (!socket.fitTimeouts(deadline)) {
            err = errno;
            return false;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it SIGPIPE would
        // by default end the process.
        const ssize_t n = ::send(socket.fd(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;  // a wait that timed out before the deadline goes on
        } else {
            err = n < 0 ? errno : EPIPE;
            return false;
        }
    }
    return true;
}

// `answered` means a whole answer was read, whatever its status, 500 included. With `failed`,
// answer.error says why; with `stale`, exchange() either retries or writes the error itself.
enum class Outcome { answered, failed, stale };

// One request on one connection. `stale` means the connection was found closed before any of
// the answer arrived, so the request may go again on a new one.
Outcome exchangeOn(Socket& socket, const std::string& text, const UpstreamRequest& request,
                   const ExchangeLimits& limits, UpstreamAnswer& answer, bool& keepAlive) {
    // Stays false until the last step, so every early return makes exchange() close the socket.
    keepAlive = false;
    const size_t maxBody = limits.maxBody;
    // Opening the connection may have used up the time, so this is checked before a byte is sent.
    if (millisUntil(limits.deadline) <= 0) {
        answer.error = "timed out";
        return Outcome::failed;
    }
    int err = 0;
    if (!sendAll(socket, text, limits.deadline, err)) {
        answer.error = err == ETIMEDOUT ? "write: timed out" : errnoText("write", err);
        return err == EPIPE || err == ECONNRESET ? Outcome::stale : Outcome::failed;
    }
    Reader in(socket, limits.deadline);
    // Shared through the answer, so the bytes stay reserved while any copy of the answer exists
    // and go back when the last one is gone. Without a budget, hold() succeeds and reserves
    // nothing.
    answer.lease = std::make_shared<BudgetLease>(limits.budget);
    BudgetLease& lease = *answer.lease;
    // Stale needs both a closed connection and no byte received; a timeout before the first byte
    // is a plain failure. The Reader's own error takes precedence, and the fallback serves an
    // orderly close.
    auto failed = [&](const std::string& fallback) {
        if (!in.received() && in.closed()) return Outcome::stale;
        answer.error = in.error().empty() ? fallback : in.error();
        answer.overBudget = answer.error == kOverBudget;
        return Outcome::failed;
    };
    auto overBudget = [&] {
        answer.overBudget = true;
        answer.error = kOverBudget;
        return Outcome::failed;
    };
    // One budget for the whole head, interim answers included, so a run of 1xx answers cannot go
    // on without end.
    size_t budget = kMaxHead;
    std::string line;
    bool http10 = false;
    std::string connection, transferEncoding, contentLength;
    bool lengthConflict = false;
    for (;;) {  // interim (1xx) answers are skipped
        if (!in.line(line, budget)) return failed("the upstream closed the connection");
        auto digit = [](char c) { return c >= '0' && c <= '9'; };
        // The length test comes first so that indexes up to 11 exist: "HTTP/1.1 200" is exactly 12
        // characters, and the reason after it is optional. "HTTP/1.1 2000" is refused because a
        // space must follow the third digit.
        if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[8] != ' ' || !digit(line[9]) ||
            !digit(line[10]) || !digit(line[11]) || (line.size() > 12 && line[12] != ' ')) {
            answer.error = "the upstream's answer is not HTTP/1.x";
            return Outcome::failed;
        }
        http10 = line[7] == '0';
        answer.status = std::stoi(line.substr(9, 3));
        // Starts the head over, so headers of an interim answer such as 103 do not mix with the
        // final ones.
        answer.headers.clear();
        connection.clear();
        transferEncoding.clear();
        contentLength.clear();
        for (;;) {
            if (!in.line(line, budget)) return failed("the upstream closed the connection");
            if (line.empty()) break;
            const auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            // sendable() with an empty value tests the name alone. It refuses "Name : x" for the
            // space, and continuation lines that begin with a blank.
            if (colon == std::string::npos || !sendable(name, "")) {
                answer.error = "the upstream sent a malformed header";
                return Outcome::failed;
            }
            std::string value(trim(std::string_view(line).substr(colon + 1)));
            // A CR or NUL inside a value would end the agent's header line early.
            if (value.find_first_of(std::string_view("\r\0", 2)) != std::string::npos) {
                answer.error = "the upstream sent a malformed header";
                return Outcome::failed;
            }
            const std::string key = lower(name);
            // Repeated headers are joined as one list for listHas(): "keep-alive" and then "close"
            // become "keep-alive,close".
            if (key == "connection") connection += (connection.empty() ? "" : ",") + value;
            if (key == "transfer-encoding") transferEncoding += (transferEncoding.empty() ? "" : ",") + value;
            if (key == "content-length") {
                // The same length given twice is accepted; 5 and then 7 is a conflict, which is
                // refused below if the length is what frames the body.
                if (!contentLength.empty() && contentLength != value) lengthConflict = true;
                contentLength = value;
            }
            answer.headers.emplace_back(std::move(name), std::move(value));
        }
        // 101 leaves the loop although it is a 1xx, because no further HTTP answer follows it; the
        // check below turns it into an error.
        if (answer.status >= 100 && answer.status < 200 && answer.status != 101) continue;
        break;
    }
    if (answer.status < 200) {
        answer.error = "the upstream switched protocols";
        return Outcome::failed;
    }
    auto tooLarge = [&] {
        answer.tooLarge = true;
        answer.error = "the upstream's answer is too large";
        return Outcome::failed;
    };
    // HTTP/1.1 connections persist unless told otherwise; a 1.0 answer's connection is not kept,
    // even if it offers keep-alive. A body that ends with the connection clears this below.
    bool reusable = !http10 && !listHas(connection, "close");
    // Has to be tested before the framing headers: a HEAD answer may say "Content-Length: 500"
    // without sending a byte, and reading on would wait for a body that does not come.
    if (request.method == "HEAD" || answer.status == 204 || answer.status == 304) {
        // No body, whatever the headers say.
    } else if (!transferEncoding.empty()) {
        // Transfer-Encoding wins over Content-Length, which is ignored when both are present.
        if (!listHas(transferEncoding, "chunked")) {
            // Framed by the end of the connection.
            reusable = false;
            if (!in.rest(answer.body, maxBody, lease)) {
                if (answer.body.size() > maxBody) return tooLarge();
                return failed("the upstream closed the connection");
            }
        } else {
            auto malformed = [&] {
                answer.error = "the upstream sent a malformed chunk";
                return Outcome::failed;
            };
            for (;;) {
                size_t lineBudget = kMaxHead;
                if (!in.line(line, lineBudget)) return failed("the upstream closed the connection");
                // Drops a chunk extension: "1a;x=y" leaves "1a", which is 26 bytes.
                const std::string sizeText(trim(std::string_view(line).substr(0, line.find(';'))));
                // Fifteen hex digits stay below 2^60, so stoull() cannot overflow and throw, nor
                // can the sum with the body's size wrap.
                if (sizeText.empty() || sizeText.size() > 15 ||
                    sizeText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    return malformed();
                const size_t size = std::stoull(sizeText, nullptr, 16);
                if (size == 0) break;
                // Judged by the announced size, before the data is read: with 900 bytes in the
                // body, a limit of 1000 and a chunk of 200, the answer is refused at once.
                if (answer.body.size() + size > maxBody) return tooLarge();
                // hold() takes the new total, not the chunk's size.
                if (!lease.hold(answer.body.size() + size)) return overBudget();
                if (!in.exact(size, answer.body)) return failed("the upstream closed the connection");
                // The line end that closes the chunk's data must be read here, or it would be
                // taken for the next size line.
                lineBudget = kMaxHead;
                if (!in.line(line, lineBudget)) return failed("the upstream closed the connection");
                if (!line.empty()) return malformed();
            }
            size_t trailerBudget = kMaxHead;
            // Trailers are read and discarded; left in the buffer, they would count as leftover
            // and cost the connection.
            for (;;) {
                if (!in.line(line, trailerBudget)) return failed("the upstream closed the connection");
                if (line.empty()) break;
            }
        }
    } else if (!contentLength.empty()) {
        // Digits only and at most 15 of them, so stoull() can neither throw nor overflow.
        if (lengthConflict || contentLength.size() > 15 ||
            contentLength.find_first_not_of("0123456789") != std::string::npos) {
            answer.error = "the upstream sent a malformed Content-Length";
            return Outcome::failed;
        }
        const size_t length = std::stoull(contentLength);
        if (length > maxBody) return tooLarge();
        if (!lease.hold(length)) return overBudget();
        if (!in.exact(length, answer.body)) return failed("the upstream closed the connection");
    } else {
        // With neither header, only the end of the connection marks the end of the body, so there
        // is nothing left to reuse.
        reusable = false;
        if (!in.rest(answer.body, maxBody, lease)) {
            if (answer.body.size() > maxBody) return tooLarge();
            return failed("the upstream closed the connection");
        }
    }
    // leftover() sees only what the Reader has already buffered; bytes that come later are caught
    // by readable() before the next request.
    keepAlive = reusable && !in.leftover();
    return Outcome::answered;
}

// Whether a kept-alive connection has something to read before a request was sent on it: bytes
// nobody asked for, or its end.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout means it never waits. A poll() error also counts as readable, so the
    // connection is replaced rather than used.
    return ::poll(&p, 1, 0) != 0;
}

}  // namespace

// All or nothing: with a capacity of 100 and 70 used, a request for 40 is refused and nothing
// changes. Comparing with the remainder avoids overflow in `used + n`. When another thread changes
// used_ first, the exchange reloads `used` and the check runs again, so two threads cannot both
// take the last bytes.
bool ByteBudget::take(size_t n) {
    size_t used = used_.load();
    do {
        if (n > capacity_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + n));
    return true;
}

// Only grows: after hold(300), hold(500) takes 200 more and hold(400) takes nothing. A refusal
// leaves held_ alone, so the destructor gives back exactly what was taken. held_ is not atomic, so
// one thread at a time may call this.
bool BudgetLease::hold(size_t total) {
    if (!budget_ || total <= held_) return true;
    if (!budget_->take(total - held_)) return false;
    held_ = total;
    return true;
}

UpstreamAnswer exchange(const std::string& hostPort, const UpstreamRequest& request, const ExchangeLimits& limits) {
    // Each thread has its own map, so no lock is needed, and its sockets close when the thread
    // ends. The key is the text as given: "a" and "a:80" are separate entries.
    thread_local std::map<std::string, Socket> connections;
    // Must run before the reference below is taken, since clear() destroys the entries. An
    // upstream already in the map does not trigger it.
    if (connections.size() >= kMaxConnections && !connections.count(hostPort)) connections.clear();
    Socket& socket = connections[hostPort];
    if (socket.open() && readable(socket.fd())) socket.reset();
    const std::string text = requestText(hostPort, request);
    // At most two rounds: a retry needs a reused connection on the first attempt, and the second
    // starts with the socket closed.
    for (int attempt = 0;; ++attempt) {
        const bool reused = socket.open();
        // Made anew for each attempt, so nothing of a stale one, its lease included, carries over.
        UpstreamAnswer answer;
        if (!reused) {
            if (std::string failure = connectTo(hostPort, socket); !failure.empty()) {
                answer.error = failure;
                return answer;
            }
        }
        bool keepAlive = false;
        const Outcome outcome = exchangeOn(socket, text, request, limits, answer, keepAlive);
        // Has to come before the retry, which opens a new connection only if it finds this one
        // closed.
        if (outcome != Outcome::answered || !keepAlive) socket.reset();
        if (outcome == Outcome::stale) {
            // A kept-alive connection the upstream had closed: once more on a new one.
            if (reused && attempt == 0) continue;
            answer.error = "the upstream closed the connection";
        }
        return answer;
    }
}

}  // namespace standin
