// A scripted HTTP/1.1 server on 127.0.0.1 and an ephemeral port (or a given
// address and port), for tests of
// anything that calls out over HTTP. Canned answers per method and path (the
// query is not part of the match), a record of every request, and answers
// that stall until the stub goes away. Serves on its own thread.
//
//   test::HttpStub stub;
//   stub.on("GET", "/api/v1/origins", {.status = 200, .body = R"({"roas":[]})"});
//   client.send(ctx, {.url = stub.url("/api/v1/origins")});
//   EXPECT_EQ(stub.count("GET", "/api/v1/origins"), 1);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cvbgp::test {

class HttpStub {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  struct Answer {
    int status = 200;
    std::string body;
    Headers headers;                  // Content-Type defaults to application/json
    std::chrono::milliseconds delay{};  // wait before answering
    // With `delay`: answered as soon as this turns true, at the latest after `delay`.
    std::function<bool()> released;
    bool stall = false;               // never answer; the connection stays open
  };

  struct Received {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    Headers headers;
    std::string body;
    std::string header(std::string_view name) const;  // case-insensitive; empty when absent
  };

  using Handler = std::function<Answer(const Received&)>;

  // TLS mode: serves https with this certificate and key (support/test_ca.hpp).
  struct Tls {
    std::string cert_file;
    std::string key_file;
  };

  HttpStub();
  explicit HttpStub(const Tls& tls);
  // On a fixed address and port (support/loopback.hpp), for a server that
  // must come back where a client already points.
  HttpStub(const std::string& address, std::uint16_t port);
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  // Replaces the answer for method and path. Unscripted requests get 404.
  void on(std::string method, std::string path, Answer answer);
  void on(std::string method, std::string path, Handler handler);

  std::uint16_t port() const;
  // "http://<address>:<port>" (https in TLS mode) followed by `path`.
  std::string url(std::string_view path = "") const;

  std::vector<Received> requests() const;
  std::size_t count(std::string_view method, std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cvbgp::test
