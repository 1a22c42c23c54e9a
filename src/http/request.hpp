// One incoming request as handlers see it: the parsed message, the decoded
// path with its route parameters, and values that middleware leaves for the
// handler (the signed-in principal under "user", for example).
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "http/temporary_file.hpp"
#include "http/url.hpp"

namespace cvbgp::http {

namespace beast_http = boost::beast::http;
using Verb = beast_http::verb;
using Message = beast_http::request<beast_http::string_body>;

class Request {
 public:
  Request() = default;
  // Splits the target into path and query; fails on a target that is not a
  // path (or absolute URL) or whose path does not decode.
  static Result<Request> from_message(Message message);
  // The decoded path of a request target (what routes match on).
  static Result<std::string> target_path(std::string_view target);

  const Message& message() const { return message_; }
  Verb method() const { return message_.method(); }
  std::string_view method_text() const { return message_.method_string(); }
  // Decoded path, always beginning with "/".
  const std::string& path() const { return path_; }
  // The path as sent, still percent-encoded.
  const std::string& raw_path() const { return raw_path_; }
  // Undecoded query, without the "?".
  const std::string& raw_query() const { return raw_query_; }
  const std::string& body() const { return message_.body(); }
  // The server reads the body after the headers (see BodyReader).
  void set_body(std::string body) {
    message_.body() = std::move(body);
    form_.reset();
  }

  // Where a spooled body lies (a route with RouteOptions::spool_dir): the
  // file is removed when the request goes. Empty for a body in memory.
  const std::string& body_file() const {
    static const std::string none;
    return body_file_ ? body_file_->path() : none;
  }
  void set_body_file(std::shared_ptr<TemporaryFile> file) { body_file_ = std::move(file); }

  // Header value, empty when absent (names without regard to case).
  std::string_view header(std::string_view name) const;
  // First decoded query value of `name`.
  std::optional<std::string> query(std::string_view name) const;
  const Values& query_values() const;
  // Value of a url-encoded form field from the body (POST, PUT, PATCH).
  std::optional<std::string> form(std::string_view name) const;
  // Raw cookie value (quotes removed), no unescaping.
  std::optional<std::string> cookie(std::string_view name) const;
  // Route parameter (":id" or "*path"), empty when the route has none.
  std::string_view param(std::string_view name) const;
  void set_params(Values params) { params_ = std::move(params); }
  const Values& params() const { return params_; }

  // Parses the body as JSON and decodes it into `out` with the lenient
  // decoder; required-field checks are in the type's decode_json.
  template <typename T>
  Result<void> bind_json(T& out) const {
    auto doc = base::parse_json(body());
    if (!doc) return base::fail(doc.error());
    return decode_json(*doc, out);
  }

  // Values left by middleware for later layers.
  void set_value(const std::string& key, std::any value) { values_[key] = std::move(value); }
  template <typename T>
  const T* value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }

  // Cancelled when the connection goes away or the server stops.
  const base::Context& context() const { return context_; }
  void set_context(base::Context ctx) { context_ = std::move(ctx); }
  const boost::asio::ip::tcp::endpoint& remote() const { return remote_; }
  void set_remote(boost::asio::ip::tcp::endpoint remote) { remote_ = remote; }

 private:
  Message message_;
  std::string path_ = "/";
  std::string raw_path_ = "/";
  std::string raw_query_;
  Values params_;
  mutable std::optional<Values> query_;
  mutable std::optional<Values> form_;
  std::shared_ptr<TemporaryFile> body_file_;
  std::map<std::string, std::any, std::less<>> values_;
  base::Context context_ = base::Context::background();
  boost::asio::ip::tcp::endpoint remote_;
};

}  // namespace cvbgp::http
