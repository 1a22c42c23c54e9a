// An HttpClient that answers from a script and records what it was asked,
// for code that calls out over HTTP without a server in the test.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "http/client.hpp"

namespace cvbgp::test {

class FakeHttpClient final : public http::HttpClient {
 public:
  // Queued outcomes, used in order; when the queue is empty, `fallback` answers.
  void push(base::Result<http::ClientResponse> outcome) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(outcome));
  }
  void set_fallback(base::Result<http::ClientResponse> outcome) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(outcome);
  }

  base::Result<http::ClientResponse> send(const base::Context&, const http::ClientRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    base::Result<http::ClientResponse> out = fallback_;
    if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.pop_front();
    }
    // A 200 body goes to the request's sink, as the real client hands it.
    if (out && out->status == 200 && request.body_sink) {
      std::string_view rest = out->body;
      while (!rest.empty()) {
        auto piece = rest.substr(0, 64 * 1024);
        rest.remove_prefix(piece.size());
        if (!request.body_sink(piece)) return base::fail("{} {}: body sink refused the data", request.method, request.url);
      }
      out->body.clear();
    }
    return out;
  }

  std::vector<http::ClientRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<base::Result<http::ClientResponse>> queue_;
  base::Result<http::ClientResponse> fallback_ = base::fail("no scripted answer");
  std::vector<http::ClientRequest> requests_;
};

}  // namespace cvbgp::test
