// The Data Plane's connection to an upstream: HTTP/1.1 over a kept-alive socket per upstream and
// worker thread, with blocking reads and writes under socket timeouts. A request goes out in
// one write and its answer is read straight from the socket; the general-purpose client costs
// a readiness poll before every read and write, which on the proxy's path was a fifth of the
// stand-in's time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct UpstreamRequest {
    std::string method;
    std::string target;     // path and query; bytes a request line cannot hold are percent-encoded here
    HeaderList headers;     // without Host, Content-Length and Connection, which are set here
    std::string_view body;  // kept by the caller until the exchange returns
};

// Bytes of upstream answers held in memory at once, across every request: an answer takes its
// bytes while it is read and gives them back when its lease ends.
class ByteBudget {
public:
    explicit ByteBudget(size_t capacity) : capacity_(capacity) {}
    bool take(size_t n);
    void give(size_t n) { used_ -= n; }

private:
    const size_t capacity_;
    std::atomic<size_t> used_{0};
};

// What one answer holds of a budget; given back on destruction.
class BudgetLease {
public:
    explicit BudgetLease(ByteBudget* budget = nullptr) : budget_(budget) {}
    ~BudgetLease() {
        if (budget_) budget_->give(held_);
    }
    BudgetLease(const BudgetLease&) = delete;
    BudgetLease& operator=(const BudgetLease&) = delete;
    // Holds `total` bytes in all; false when the budget cannot give the difference.
    bool hold(size_t total);

private:
    ByteBudget* budget_;
    size_t held_ = 0;
};

struct UpstreamAnswer {
    int status = 0;
    HeaderList headers;
    std::string body;
    std::string error;                   // set when no whole answer was read: what went wrong, for the agent
    bool tooLarge = false;               // the answer's body is over the limit (error is set too)
    bool overBudget = false;             // the answers in memory took the whole budget (error is set too)
    std::shared_ptr<BudgetLease> lease;  // what the body holds of the budget
};

// The limits of one exchange: the whole of it, request and answer, ends by `deadline`.
struct ExchangeLimits {
    size_t maxBody = 0;
    std::chrono::steady_clock::time_point deadline;
    ByteBudget* budget = nullptr;  // none: unbounded
};

// Sends `request` to the upstream at host:port (or [v6]:port) over this thread's kept-alive
// connection, opening one when needed, and reads the whole answer. A kept-alive connection the
// upstream has closed meanwhile is replaced once, before anything of the answer was read; one
// that holds bytes nobody asked for is closed, never read as the next answer.
UpstreamAnswer exchange(const std::string& hostPort, const UpstreamRequest& request, const ExchangeLimits& limits);

}  // namespace standin
