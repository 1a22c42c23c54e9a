// The outgoing HTTP client: one blocking request at a time per call, with a
// whole-request timeout and a cap on the answer's size.
//
// Calls block the calling thread: run them on a base::WorkerPool, never on an
// I/O thread. An HttpClient may be shared by threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace cvbgp::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kDefaultMaxResponseBytes = 16 * 1024 * 1024;

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;
  // The whole exchange, connect to last byte; the context's deadline may cut it shorter.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Answers with a larger body are refused.
  std::size_t max_response_bytes = kDefaultMaxResponseBytes;
};

struct ClientResponse {
  int status = 0;
  HeaderList headers;  // names as the server sent them
  std::string body;

  // First header of that name, compared without regard to case; empty when absent.
  std::string header(std::string_view name) const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Any answer is a response, whatever its status; an error means no answer
  // (connect, TLS, timeout, cancellation, size cap).
  virtual base::Result<ClientResponse> send(const base::Context& ctx, const ClientRequest& request) = 0;
};

// HttpClient on libcurl. TLS certificates are verified; redirects (at most 10)
// are followed on http and https only.
class CurlClient final : public HttpClient {
 public:
  CurlClient();
  base::Result<ClientResponse> send(const base::Context& ctx, const ClientRequest& request) override;
};

}  // namespace cvbgp::http
