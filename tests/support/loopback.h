// Raw listening sockets for tests whose peer must misbehave in ways an HTTP server library will not.
#pragma once

namespace zelk::testing {

// A listening socket on a free loopback port; `port` receives the port.
int listenOnLoopback(int& port);
// A socket connected to 127.0.0.1:port; -1 when the connection fails.
int connectToLoopback(int port);

}  // namespace zelk::testing
