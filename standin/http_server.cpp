// The only file that sees the server library (Boost.Beast on Asio, header-only): every other file
// works with Request, Response and Router, and compiles without it.
#include "http_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace standin {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Up to a fixed number of threads running jobs from a bounded queue. A job goes to the thread
// that became idle last: under light load the same few threads do all the work, so their caches
// stay warm and what a thread builds on first use (a Policy runtime, an upstream connection)
// exists on those few threads only. Threads start when a job finds none idle, and a thread idle
// for idleLimit ends, giving back its stack and whatever it built: the pool is as large as the
// load of the last moments, never as large as the highest load since the start.
class WorkerPool {
public:
    WorkerPool(unsigned maxThreads, size_t maxQueued, std::chrono::milliseconds idleLimit)
        : maxThreads_(maxThreads), maxQueued_(maxQueued), idleLimit_(idleLimit) {}
    ~WorkerPool() { stop(); }

    // False when the queue is full or the pool stopped: the job is not taken.
    bool submit(std::function<void()> job) {
        Worker* worker = nullptr;
        {
            std::lock_guard lock(mu_);
            if (stopping_) return false;
            if (!idle_.empty()) {
                worker = idle_.back();
                idle_.pop_back();
                worker->job = std::move(job);
            } else if (live_ < maxThreads_ && startWorker(job)) {
                return true;
            } else {
                if (jobs_.size() >= maxQueued_) return false;
                jobs_.push_back(std::move(job));
                queued_.store(jobs_.size(), std::memory_order_relaxed);
                return true;
            }
        }
        worker->wake.notify_one();
        return true;
    }

    // Whether jobs wait for a thread.
    bool backlog() const { return queued_.load(std::memory_order_relaxed) > 0; }

    // Lets the jobs being run finish; the queued ones are dropped.
    void stop() {
        std::list<Worker> all;
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mu_);
            if (stopping_) return;
            stopping_ = true;
            idle_.clear();
            for (auto& w : workers_) w.wake.notify_one();
            all.splice(all.end(), workers_);
            all.splice(all.end(), retired_);
            dropped.swap(jobs_);
        }
        for (auto& w : all)
            if (w.thread.joinable()) w.thread.join();
    }

private:
    // A thread sleeps on a wake-up of its own, so that a job goes to the one chosen.
    struct Worker {
        std::thread thread;
        std::condition_variable wake;
        std::function<void()> job;  // handed over under the pool's lock
        std::list<Worker>::iterator self;
    };

    void run(Worker& self) {
        std::function<void()> job = std::move(self.job);
        self.job = nullptr;
        for (;;) {
            if (job) job();
            job = nullptr;
            std::unique_lock lock(mu_);
            if (stopping_) return;
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
                queued_.store(jobs_.size(), std::memory_order_relaxed);
                continue;
            }
            idle_.push_back(&self);
            const bool woken = self.wake.wait_for(lock, idleLimit_, [&] { return self.job || stopping_; });
            if (!woken) return retire(self, lock);
            if (!self.job) return;  // stopping
            job = std::move(self.job);
            self.job = nullptr;
        }
    }

    // Under the lock. False when the system has no thread to give; the job is left as it was.
    bool startWorker(std::function<void()>& job) {
        Worker& w = workers_.emplace_back();
        w.self = std::prev(workers_.end());
        w.job = std::move(job);
        try {
            w.thread = std::thread([this, &w] { run(w); });
        } catch (const std::system_error&) {
            job = std::move(w.job);
            workers_.pop_back();
            return false;
        }
        ++live_;
        return true;
    }

    // Ends an idle thread. It joins the one that ended before it, so that at most one ended
    // thread is left to join at any time, and never by the thread that reads connections.
    void retire(Worker& self, std::unique_lock<std::mutex>& lock) {
        idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
        --live_;
        std::list<Worker> earlier;
        earlier.swap(retired_);
        retired_.splice(retired_.end(), workers_, self.self);
        lock.unlock();
        for (auto& w : earlier) w.thread.join();
    }

    const unsigned maxThreads_;
    const size_t maxQueued_;
    const std::chrono::milliseconds idleLimit_;
    std::mutex mu_;
    std::deque<std::function<void()>> jobs_;
    std::atomic<size_t> queued_{0};  // jobs_.size(), read without the lock
    std::list<Worker> workers_;      // the threads that take jobs
    std::list<Worker> retired_;      // an ended thread, not joined yet
    std::vector<Worker*> idle_;      // the one idle the shortest time last
    unsigned live_ = 0;
    bool stopping_ = false;
};

class Session;

}  // namespace

struct HttpServer::Impl {
    Impl(const Router& router, ServerLimits limits)
        : router(router),
          limits(limits),
          acceptor(io),
          retry(io),
          pool(limits.workers, limits.maxQueued, limits.workerIdleLimit) {}

    void accept();

    const Router& router;
    const ServerLimits limits;
    // The reading thread's own state. Connections waiting for a request (or reading one), the
    // longest waiting first: the ones to close when too many are open. Declared before the
    // I/O context, whose end destroys the last connections.
    std::list<Session*> waiting;
    size_t open = 0;
    asio::io_context io{1};
    tcp::acceptor acceptor;
    asio::steady_timer retry;  // accepting again after a failed accept (out of descriptors)
    WorkerPool pool;
    std::thread thread;
    bool stopped = false;
    std::atomic<bool> stopping{false};   // workers hand their connections back
    std::atomic<unsigned> lingering{0};  // workers waiting for or reading a next request
};

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

bool refusedAsMalformed(const beast::error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// One connection, from accept to close. Everything but run() happens on the reading thread.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(HttpServer::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

    ~Session() {
        leaveWaiting();
        --server_.open;
    }

    void start() {
        beast::error_code ec;
        stream_.socket().set_option(tcp::no_delay(true), ec);
        const auto peer = stream_.socket().remote_endpoint(ec);
        if (!ec) remote_ = peer.address().to_string();
        headDeadline_ = Clock::now() + server_.limits.headTimeout;
        awaitRequest();
    }

    // Closes the connection to make room for a new one.
    void evict() {
        leaveWaiting();
        stream_.close();
    }

private:
    const ServerLimits& limits() const { return server_.limits; }

    // A parser of one request within this port's limits.
    void limit(bhttp::request_parser<bhttp::string_body>& parser) const {
        parser.header_limit(static_cast<std::uint32_t>(limits().maxHead));
        parser.body_limit(limits().maxBody);
    }

    void awaitRequest() {
        limit(parser_.emplace());
        enterWaiting();
        if (buffer_.size() > 0) {
            if (!first_) headDeadline_ = Clock::now() + limits().headTimeout;
            return readHead();
        }
        // A new connection's head must be whole within the head deadline from the accept; a
        // kept-alive one may wait idle first, and its head deadline starts at its first byte.
        if (first_)
            stream_.expires_at(headDeadline_);
        else
            stream_.expires_after(limits().idleTimeout);
        stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t n) {
            if (ec) return self->close();
            self->buffer_.commit(n);
            if (!self->first_) self->headDeadline_ = Clock::now() + self->limits().headTimeout;
            self->readHead();
        });
    }

    void readHead() {
        stream_.expires_at(headDeadline_);
        bhttp::async_read_header(stream_, buffer_, *parser_,
                                 [self = shared_from_this()](beast::error_code ec, size_t) { self->onHead(ec); });
    }

    void onHead(beast::error_code ec) {
        if (ec == bhttp::error::header_limit)
            return refuse(431, "request_head_too_large",
                          "The request head is larger than " + std::to_string(limits().maxHead / 1024) + " KiB.");
        // The parser refuses a Content-Length over the limit as soon as it reads it.
        if (ec == bhttp::error::body_limit) return refuseBody();
        if (ec) return refusedAsMalformed(ec) ? refuseMalformed() : close();
        first_ = false;
        if (parser_->is_done()) return dispatch();
        if (beast::iequals(parser_->get()[bhttp::field::expect], "100-continue")) {
            stream_.expires_after(limits().writeTimeout);
            return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                                     [self = shared_from_this()](beast::error_code e, size_t) {
                                         if (e) return self->close();
                                         self->readBody();
                                     });
        }
        readBody();
    }

    void readBody() {
        stream_.expires_after(limits().bodyTimeout);
        bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec == bhttp::error::body_limit) return self->refuseBody();
            if (ec) return refusedAsMalformed(ec) ? self->refuseMalformed() : self->close();
            self->dispatch();
        });
    }

    void dispatch() {
        leaveWaiting();
        auto message = parser_->release();
        parser_.reset();
        if (!takeRequest(message))
            return refuse(400, "invalid_path", "The request path holds a malformed percent-escape.");
        if (!server_.pool.submit([self = shared_from_this()]() mutable { self->run(std::move(self)); })) {
            res_ = Response();
            sendError(res_, 503, "zelk_unavailable", "server_busy", "The stand-in is busy; retry shortly.");
            res_.set_header("Retry-After", "1");
            keepAlive_ = false;
            return respond();
        }
    }

    // Makes `message` the request to run. False when its path holds a malformed escape.
    bool takeRequest(bhttp::request<bhttp::string_body>& message) {
        keepAlive_ = message.keep_alive();
        head_ = message.method() == bhttp::verb::head;
        req_ = Request();
        req_.method = std::string(message.method_string());
        req_.target = std::string(message.target());
        for (const auto& field : message) req_.headers.emplace(field.name_string(), field.value());
        req_.body = std::move(message.body());
        req_.remote_addr = remote_;
        return splitTarget(req_);
    }

    // On a worker: the route runs and the worker writes the answer itself, as far as the socket
    // takes it without waiting, so that the answer does not wait for the reading thread to get
    // around to it. Nothing else touches the connection meanwhile: the reading thread has no
    // operation pending on it until it gets the connection back. What the socket does not take at
    // once (a slow reader, a large answer) the reading thread writes.
    //
    // A client that sends its next request on the same connection at once (an agent in a loop)
    // has it taken by the same worker, for as long as each comes within the linger time and no
    // other request waits for a worker: a round through the reading thread and the wake-up of a
    // worker cost more than the request itself, but a busy connection never keeps its worker
    // from the others.
    void run(std::shared_ptr<Session> self) {
        for (;;) {
            res_ = Response();
            server_.router.dispatch(req_, res_);
            prepareAnswer();
            const bool done = writeWithoutWaiting();
            auto executor = stream_.get_executor();
            if (!done) return asio::post(executor, [self = std::move(self)] { self->writeRest(); });
            if (writeError_ || !keepAlive_ || !takeNextRequest())
                return asio::post(executor, [self = std::move(self)] { self->answered(beast::error_code()); });
        }
    }

    // On a worker, after a whole answer went out: true when the next request arrived whole
    // within the linger time and is now req_. Otherwise the connection goes back to the reading
    // thread with what was read, which it parses again from the start.
    bool takeNextRequest() {
        auto othersFirst = [this] {
            return server_.stopping.load(std::memory_order_relaxed) || server_.pool.backlog();
        };
        if (limits().linger.count() <= 0 || othersFirst()) return false;
        // Past a few lingering workers, the others hand back: each one that lingers is one more
        // thread to run, and the other plane's threads would wait behind them all.
        if (server_.lingering.fetch_add(1, std::memory_order_relaxed) >= limits().maxLingering) {
            server_.lingering.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        struct Leave {
            std::atomic<unsigned>& count;
            ~Leave() { count.fetch_sub(1, std::memory_order_relaxed); }
        } leave{server_.lingering};
        dropAnswer();
        const int fd = stream_.socket().native_handle();
        if (buffer_.size() == 0) {
            const auto linger = std::chrono::duration_cast<std::chrono::nanoseconds>(limits().linger).count();
            const timespec wait{static_cast<time_t>(linger / 1'000'000'000), static_cast<long>(linger % 1'000'000'000)};
            pollfd p{fd, POLLIN, 0};
            if (::ppoll(&p, 1, &wait, nullptr) <= 0 || othersFirst()) return false;
            const auto space = buffer_.prepare(8192);
            const ssize_t n = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
            if (n <= 0) return false;  // the end or an error: the reading thread finds out
            buffer_.commit(static_cast<size_t>(n));
        }
        bhttp::request_parser<bhttp::string_body> parser;
        limit(parser);
        parser.eager(true);
        const auto* data = static_cast<const char*>(buffer_.data().data());
        const size_t size = buffer_.size();
        size_t used = 0;
        while (!parser.is_done()) {
            beast::error_code ec;
            const size_t n = parser.put(asio::buffer(data + used, size - used), ec);
            used += n;
            // Not whole yet, too large or malformed: the reading thread reads on, or refuses it.
            if (ec || n == 0) return false;
        }
        auto message = parser.release();
        if (!takeRequest(message)) {
            keepAlive_ = true;  // as the answered request's was; the reading thread refuses this one
            return false;
        }
        buffer_.consume(used);
        first_ = false;
        return true;
    }

    void refuse(int status, const std::string& reason, const std::string& message) {
        leaveWaiting();
        res_ = Response();
        sendError(res_, status, "zelk_invalid_request", reason, message);
        keepAlive_ = false;
        head_ = false;
        respond();
    }
    void refuseMalformed() { refuse(400, "malformed_request", "The request is not valid HTTP/1.1."); }
    void refuseBody() {
        refuse(413, "request_body_too_large",
               "The request body is larger than " + std::to_string(limits().maxBody >> 20) + " MiB.");
    }

    // On the reading thread: an answer of its own (a refusal) or one a worker could not write.
    void respond() {
        prepareAnswer();
        writeRest();
    }

    void prepareAnswer() {
        serializer_.reset();
        out_ = {};
        out_.version(11);
        const int status = sentStatus(res_);
        out_.result(static_cast<unsigned>(status));
        if (bhttp::int_to_status(static_cast<unsigned>(status)) == bhttp::status::unknown) out_.reason("Status");
        for (const auto& [name, value] : res_.headers) {
            // The framing is this server's to set.
            if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
                beast::iequals(name, "Connection"))
                continue;
            out_.insert(name, value);
        }
        out_.body() = std::move(res_.body);
        hold_ = std::move(res_.holdUntilSent);
        out_.keep_alive(keepAlive_);
        out_.prepare_payload();
        // A HEAD answer says the length of the body it leaves out.
        if (head_) out_.body().clear();
        res_ = Response();
        serializer_.emplace(out_);
    }

    // Sends what the socket takes now; true when the whole answer went out, or the connection
    // failed (writeError_ says which).
    bool writeWithoutWaiting() {
        const int fd = stream_.socket().native_handle();
        beast::error_code ec;
        bool blocked = false;
        while (!ec && !blocked && !serializer_->is_done()) {
            serializer_->next(ec, [&](beast::error_code&, const auto& buffers) {
                iovec parts[16];
                size_t count = 0;
                for (auto it = asio::buffer_sequence_begin(buffers);
                     it != asio::buffer_sequence_end(buffers) && count < std::size(parts); ++it) {
                    const asio::const_buffer part = *it;
                    parts[count++] = {const_cast<void*>(part.data()), part.size()};
                }
                msghdr message{};
                message.msg_iov = parts;
                message.msg_iovlen = count;
                const ssize_t sent = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (sent < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK)
                        blocked = true;
                    else if (errno != EINTR)
                        writeError_ = beast::error_code(errno, beast::system_category());
                    return;
                }
                serializer_->consume(static_cast<size_t>(sent));
            });
            if (writeError_) return true;
        }
        if (ec) writeError_ = ec;
        return !blocked;
    }

    void writeRest() {
        if (writeError_ || serializer_->is_done()) return answered(writeError_);
        stream_.expires_after(limits().writeTimeout);
        bhttp::async_write(stream_, *serializer_,
                           [self = shared_from_this()](beast::error_code ec, size_t) { self->answered(ec); });
    }

    void answered(beast::error_code ec) {
        if (!ec) ec = writeError_;
        dropAnswer();
        writeError_ = {};
        if (ec) return close();
        if (!keepAlive_) return finish();
        awaitRequest();
    }

    // Lets go of an answer that went out whole.
    void dropAnswer() {
        hold_.reset();
        serializer_.reset();
        out_ = {};
    }

    // Ends a connection whose answer was sent: the peer reads the whole answer before the close,
    // even while a body it is still sending is left unread.
    void finish() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        enterWaiting();
        stream_.expires_after(limits().headTimeout);
        drain();
    }
    void drain() {
        buffer_.clear();
        stream_.async_read_some(buffer_.prepare(16384), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->close();
            self->drain();
        });
    }

    void close() {
        leaveWaiting();
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

    void enterWaiting() {
        if (waiting_) return;
        position_ = server_.waiting.insert(server_.waiting.end(), this);
        waiting_ = true;
    }
    void leaveWaiting() {
        if (!waiting_) return;
        server_.waiting.erase(position_);
        waiting_ = false;
    }

    HttpServer::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    bhttp::response<bhttp::string_body> out_;
    std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;  // writes out_
    beast::error_code writeError_;                                              // of a write on a worker
    Request req_;
    Response res_;
    std::shared_ptr<const void> hold_;  // kept until the answer is written
    std::string remote_;
    Clock::time_point headDeadline_;
    std::list<Session*>::iterator position_;
    bool waiting_ = false;
    bool first_ = true;
    bool keepAlive_ = false;
    bool head_ = false;
};

}  // namespace

void HttpServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors, most likely: try again once some have been closed.
            retry.expires_after(std::chrono::milliseconds(50));
            retry.async_wait([this](beast::error_code e) {
                if (!e) accept();
            });
            return;
        }
        if (open >= limits.maxConnections) {
            if (waiting.empty()) {
                beast::error_code ignored;
                socket.close(ignored);
                return accept();
            }
            waiting.front()->evict();
        }
        ++open;
        std::make_shared<Session>(*this, std::move(socket))->start();
        accept();
    });
}

HttpServer::HttpServer(const Router& router, ServerLimits limits) : impl_(std::make_unique<Impl>(router, limits)) {}

HttpServer::~HttpServer() { stop(); }

int HttpServer::bind(int port) {
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    auto& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return -1;
    return acceptor.local_endpoint(ec).port();
}

void HttpServer::start() {
    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

void HttpServer::stop() {
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->stopping = true;
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->pool.stop();
}

}  // namespace standin
