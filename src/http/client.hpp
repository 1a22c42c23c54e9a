// The outgoing HTTP client: one blocking request at a time per call, with a
// whole-request timeout and a cap on the answer's size.
//
// Calls block the calling thread: run them on a base::WorkerPool, never on an
// I/O thread. An HttpClient may be shared by threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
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
  // The body carries a secret (a client secret, a password): no redirect is
  // followed. Headers named by is_secret_header() count without this flag.
  bool secret = false;
  // When set, the body of a 200 answer is handed here piece by piece as it
  // arrives and never kept (nor capped by max_response_bytes, which still caps
  // the bodies of other answers). Returning false stops the transfer with an
  // error ("body sink refused the data"). Called on the calling thread.
  std::function<bool(std::string_view)> body_sink;
  // A PEM file of the only CAs trusted for this request; empty: the system's.
  std::string ca_file;
};

// Headers that carry credentials: X-Edge-Secret, X-CV-Admin-Key,
// X-BGP-Secret, X-BGP-API-Key, Authorization, X-Webhook-Signature, ...
bool is_secret_header(std::string_view name);
// The request sends a secret, in its body or in a header.
bool carries_secret(const ClientRequest& request);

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

// HttpClient on libcurl. TLS certificates are verified. Redirects (at most
// 10) are followed only to the same origin (scheme, host and port) and only
// for a request that carries no secret; any other redirect is an error
// naming its status ("... answered 302; redirect not followed ..."), so that
// a credential never reaches another server, nor https turns into http.
class CurlClient final : public HttpClient {
 public:
  CurlClient();
  base::Result<ClientResponse> send(const base::Context& ctx, const ClientRequest& request) override;
};

}  // namespace cvbgp::http
