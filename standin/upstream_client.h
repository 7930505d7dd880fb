// The Data Plane's connection to an upstream: HTTP/1.1 over a kept-alive socket per upstream and
// worker thread, with blocking reads and writes under socket timeouts. A request goes out in
// one write and its answer is read straight from the socket; the general-purpose client costs
// a readiness poll before every read and write, which on the proxy's path was a fifth of the
// stand-in's time.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace standin {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct UpstreamRequest {
    std::string method;
    std::string target;  // path and query; bytes a request line cannot hold are percent-encoded here
    HeaderList headers;  // without Host, Content-Length and Connection, which are set here
    std::string body;
};

struct UpstreamAnswer {
    int status = 0;
    HeaderList headers;
    std::string body;
    std::string error;      // set when no whole answer was read: what went wrong, for the agent
    bool tooLarge = false;  // the answer's body is over the limit (error is set too)
};

// Sends `request` to the upstream at host:port (or [v6]:port) over this thread's kept-alive
// connection, opening one when needed, and reads the whole answer. A kept-alive connection the
// upstream has closed meanwhile is replaced once, before anything of the answer was read.
UpstreamAnswer exchange(const std::string& hostPort, const UpstreamRequest& request, size_t maxBody);

}  // namespace standin
