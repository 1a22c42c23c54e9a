// The client of Tavrin's BGP sync API. Every call blocks on HTTP (30 s at
// most): run it on a worker pool.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "http/client.hpp"
#include "tavrin/wire.hpp"

namespace cvbgp::tavrin {

// The peer list of a whole network is larger than an ordinary answer.
inline constexpr std::size_t kSyncAnswerLimit = 32 << 20;
// The part of an error answer that its error text quotes.
inline constexpr std::size_t kErrorBodyLimit = 4 << 10;

class Client {
 public:
  // `base_url` is used as written: paths are appended to it directly.
  Client(std::string base_url, std::string api_key, std::shared_ptr<http::HttpClient> http);

  // The common exchange: the key and JSON headers, a 30 s time-out. An
  // answer below 400 is returned; any other is "API error %d: %s".
  base::Result<http::ClientResponse> request(const base::Context& ctx, std::string_view method,
                                             std::string_view path, const std::optional<base::Json>& body,
                                             std::size_t answer_limit = http::kDefaultMaxResponseBytes) const;

  base::Result<SyncResponse> get_sync(const base::Context& ctx) const;
  // The id becomes one escaped path segment, whatever it holds.
  base::Result<void> update_peer_status(const base::Context& ctx, std::string_view peer_id,
                                        const PeerStatus& status) const;
  base::Result<std::vector<Peer>> get_peers(const base::Context& ctx) const;
  base::Result<void> report_event(const base::Context& ctx, const Event& event) const;

 private:
  std::string base_url_;
  std::string api_key_;
  std::shared_ptr<http::HttpClient> http_;
};

}  // namespace cvbgp::tavrin
