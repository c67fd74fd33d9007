// A route of the fake backend answered by a peer in the test's own process: the request's method,
// target and body go to an HTTP server on 127.0.0.1 (HTTP/1.0, one request per connection) and its
// status and body come back as the answer. Whole-app tests use it for peers whose answers depend
// on earlier calls (the conversation relay).
#pragma once

#include <cstdint>

#include "fake_backend/fake_backend.h"

namespace hvn::test {

// Routes `method` `path` of `server` to 127.0.0.1:`port`; a peer that cannot be reached answers 502.
void forward_route(FakeBackend& server, const std::string& method, const std::string& path, uint16_t port);

}  // namespace hvn::test
