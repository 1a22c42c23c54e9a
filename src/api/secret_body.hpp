// Binding of request bodies that carry a write-only field (a peer password,
// an edge API secret). The JSON parser's message for a body that does not
// parse quotes the text it read last, which may be the secret itself; the
// answer keeps where the text broke and drops what was read.
#pragma once

#include "base/error.hpp"
#include "http/request.hpp"

namespace cvbgp::api {

// The message cut where its "; last read: '...'" part begins.
base::Error without_read_text(const base::Error& e);

template <typename T>
base::Result<void> bind_secret_body(const http::Request& req, T& out) {
  auto r = req.bind_json(out);
  if (!r) return base::fail(without_read_text(r.error()));
  return r;
}

}  // namespace cvbgp::api
