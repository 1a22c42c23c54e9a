// The control plane's HTTP client: a POP's document version and the document
// itself, with the shared secret in X-BGP-Secret. Keeps no state between
// calls and never retries. Calls block: run them on a worker pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "controlplane/document.hpp"
#include "controlplane/document_source.hpp"
#include "http/client.hpp"

namespace cvbgp::controlplane {

// Answers are read whole into memory, up to this size.
inline constexpr std::size_t kMaxReplyBytes = 32 * 1024 * 1024;
inline constexpr std::chrono::seconds kRequestTimeout{15};

class Client final : public DocumentSource {
 public:
  struct Options {
    std::string base_url;  // every trailing "/" is dropped
    std::string secret;    // sent also when empty
    std::chrono::milliseconds timeout = kRequestTimeout;
  };
  Client(Options options, std::shared_ptr<http::HttpClient> http);

  // "data"."version" of GET /bgp/control-plane/<pop>/version; empty when missing.
  base::Result<std::string> version(const base::Context& ctx, std::string_view pop) const override;
  // GET /bgp/control-plane/<pop>; a reply without "data"."pop" fails.
  base::Result<Document> fetch(const base::Context& ctx, std::string_view pop) const override;
  // One GET of base + `path`: the envelope of a 200 answer whose "success" is
  // true, else the error the control plane gave ("data"."error", or "HTTP <status>").
  base::Result<Envelope> get(const base::Context& ctx, std::string_view path) const;

  const std::string& base_url() const { return options_.base_url; }

 private:
  Options options_;
  std::shared_ptr<http::HttpClient> http_;
};

}  // namespace cvbgp::controlplane
