// The fake backend as a process of its own, for whole-app tests:
//
//   fake_backend [--device-login] [--task-relay SEED.json] [--issues] [ROUTES.json]
//
// With --task-relay it also relays other computers' task, orchestration and automation families from
// the seed file (see task_relay.h). With --device-login it also plays the service's browser sign-in of a computer (see
// device_login.h): pairing sessions, the sign-in page and its confirmation, and the claim. With
// --issues it answers the plain orchestration relay's issue methods of another computer (see
// fake_issues.h; it takes the orchestration path over from --task-relay).
//
// Prints the port on the first line of standard output, then one JSON line per request received
// ({method, target, authorization, contentType, expect, body}; absent headers are null). Routes
// come from the optional file (a JSON array) and from JSON lines on standard input, each
// {method, path, status, body, bodyFile, headers: {name: value}, delayMs, contentLength};
// "method" defaults to "*", "bodyFile" (a file whose bytes are the body) replaces "body", and
// "contentLength": false sends the body without that header. A route with "forward": PORT is answered
// by the HTTP server on 127.0.0.1:PORT (the request's method, target and body go there).
//
// WebSocket lines on standard input carry a "ws" key instead:
//   {"ws": "endpoint", "path": P}       upgrade requests for P open a WebSocket
//   {"ws": "refuse", "count": N}        the next N upgrades are answered 503
//   {"ws": "push", "text": T}           a text frame to every open WebSocket ("json": V sends V's text)
//   {"ws": "drop", "abrupt": false}     ends every open WebSocket (close frame 1001, or abruptly)
//   {"ws": "tunnel", "prefix": P, "port": N}  upgrades for paths beginning with P are carried byte
//                                       for byte to 127.0.0.1:N and back (a peer serving WebSocket)
// and WebSocket events are printed as {"ws": "open"|"refused"|"frame"|"close", conn, target, text}.
// Every WebSocket line is acknowledged with {"ack": the line's "ws" value} once carried out.
// Ends when standard input closes.
#include "fake_backend/device_login.h"
#include "fake_backend/fake_backend.h"
#include "fake_backend/forward.h"
#include "fake_backend/fake_issues.h"
#include "fake_backend/task_relay.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

using nlohmann::json;
using hvn::test::FakeBackend;
using hvn::test::FakeResponse;
using hvn::test::RecordedRequest;

namespace {

void add_route(FakeBackend& server, const json& r) {
  if (r.contains("forward")) {
    hvn::test::forward_route(server, r.value("method", std::string("*")), r.at("path").get<std::string>(), r.at("forward").get<uint16_t>());
    return;
  }
  FakeResponse resp;
  resp.status = r.value("status", 200);
  resp.body = r.value("body", std::string());
  resp.delay = std::chrono::milliseconds(r.value("delayMs", 0));
  resp.content_length = r.value("contentLength", true);
  if (auto f = r.find("bodyFile"); f != r.end() && f->is_string()) {
    std::ifstream in(f->get<std::string>(), std::ios::binary);
    resp.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (auto h = r.find("headers"); h != r.end() && h->is_object()) {
    for (auto& [k, v] : h->items()) resp.headers.emplace_back(k, v.get<std::string>());
  }
  server.route(r.value("method", std::string("*")), r.at("path").get<std::string>(), std::move(resp));
}

json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

void ws_control(FakeBackend& server, const json& c) {
  auto& hub = server.websockets();
  const std::string op = c.at("ws").get<std::string>();
  if (op == "endpoint") {
    hub.endpoint(c.at("path").get<std::string>());
  } else if (op == "refuse") {
    hub.refuse_next(c.value("count", 1));
  } else if (op == "push") {
    hub.push(c.contains("json") ? c.at("json").dump() : c.value("text", std::string()));
  } else if (op == "drop") {
    hub.drop(c.value("abrupt", false));
  } else if (op == "tunnel") {
    server.tunnel(c.at("prefix").get<std::string>(), c.at("port").get<uint16_t>());
  } else {
    throw std::runtime_error("unknown ws op " + op);
  }
}

const char* ws_kind(hvn::test::WsEvent::Kind k) {
  using K = hvn::test::WsEvent::Kind;
  switch (k) {
    case K::Open: return "open";
    case K::Refused: return "refused";
    case K::Frame: return "frame";
    case K::Close: return "close";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    FakeBackend server;
    int arg = 1;
    std::shared_ptr<hvn::test::DeviceLogin> device_login;
    if (arg < argc && std::string(argv[arg]) == "--device-login") {
      device_login = hvn::test::DeviceLogin::install(server);
      ++arg;
    }
    // Other computers' task, orchestration and automation families (task_relay.h).
    std::shared_ptr<hvn::test::TaskRelay> task_relay;
    if (arg + 1 < argc && std::string(argv[arg]) == "--task-relay") {
      std::ifstream seed(argv[arg + 1]);
      task_relay = hvn::test::TaskRelay::install(server, json::parse(seed));
      arg += 2;
    }
    std::shared_ptr<hvn::test::FakeIssues> issues;
    if (arg < argc && std::string(argv[arg]) == "--issues") {
      issues = hvn::test::FakeIssues::install(server);
      ++arg;
    }
    if (arg < argc) {
      std::ifstream in(argv[arg]);
      std::stringstream ss;
      ss << in.rdbuf();
      for (const auto& r : json::parse(ss.str())) add_route(server, r);
    }
    std::mutex out_mu;
    server.on_request([&](const RecordedRequest& req) {
      json line = {{"method", req.method},          {"target", req.target},
                   {"authorization", opt(req.authorization)}, {"contentType", opt(req.content_type)},
                   {"expect", opt(req.expect)},     {"body", req.body}};
      std::lock_guard lock(out_mu);
      std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    });
    server.websockets().on_event([&](const hvn::test::WsEvent& ev) {
      json line = {{"ws", ws_kind(ev.kind)}, {"conn", ev.conn}, {"target", ev.target}, {"text", ev.text}};
      std::lock_guard lock(out_mu);
      std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    });
    {
      std::lock_guard lock(out_mu);
      std::cout << server.port() << std::endl;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      try {
        const json parsed = json::parse(line);
        if (parsed.contains("ws")) {
          ws_control(server, parsed);
          std::lock_guard lock(out_mu);
          std::cout << json{{"ack", parsed.at("ws")}}.dump() << std::endl;
        } else {
          add_route(server, parsed);
          std::lock_guard lock(out_mu);
          std::cout << json{{"ack", "route"}}.dump() << std::endl;
        }
      } catch (const std::exception& e) {
        std::cerr << "fake_backend: bad route: " << e.what() << std::endl;
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "fake_backend: " << e.what() << std::endl;
    return 1;
  }
}
