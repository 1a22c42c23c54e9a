// Any bytes as a client's request: through the listener's parser in pieces
// of the size the first byte picks, then what parses through a router with
// parameters, a catch-all, a guarded group and the body read in between.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/error.hpp>

#include "http/internal/request_parser.hpp"
#include "http/router.hpp"

namespace {

using namespace cvbgp::http;
namespace asio = boost::asio;

const Router& routes() {
  static const Router* router = [] {
    auto* r = new Router;
    r->get("/health", [](Request&) { return text(Status::ok, "ok"); });
    r->get("/peers/:ip", [](Request& req) { return text(Status::ok, std::string(req.param("ip"))); });
    r->get("/static/*path", [](Request& req) { return text(Status::ok, std::string(req.param("path"))); });
    auto api = r->group("/api", {[](Request& req, const Next& next) -> asio::awaitable<Response> {
      if (req.header("X-Key").empty()) co_return error(Status::unauthorized, "authorization required");
      co_return co_await next();
    }});
    api.post("/peers/:ip", [](Request& req) {
      std::string out = req.form("a").value_or("") + req.query("q").value_or("") + req.cookie("c").value_or("");
      for (const auto& [k, v] : req.query_values()) out += k + v;
      return text(Status::ok, out);
    });
    return r;
  }();
  return *router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = data[0] % 64 + 1;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  internal::RequestParser parser(8192);
  boost::beast::error_code ec;
  std::string pending;
  bool limited = false;
  while (!parser.is_done()) {
    if (ec == boost::beast::http::error::need_more || pending.empty()) {
      if (input.empty()) {
        parser.put_eof(ec);
        break;
      }
      std::size_t n = std::min(piece, input.size());
      pending.append(input.substr(0, n));
      input.remove_prefix(n);
    }
    ec = {};
    std::size_t used = parser.put(asio::buffer(pending), ec);
    pending.erase(0, used);
    if (parser.is_header_done() && !limited) {
      parser.body_limit(4096);
      limited = true;
    }
    if (ec && ec != boost::beast::http::error::need_more) return 0;
  }
  if (ec || !parser.is_done()) return 0;

  auto request = Request::from_message(parser.take_header());
  if (!request) return 0;
  std::string body = parser.take_body();
  BodyReader read_body = [&body](Request& req) -> asio::awaitable<std::optional<Response>> {
    req.set_body(std::move(body));
    co_return std::nullopt;
  };
  asio::io_context io;
  asio::co_spawn(io, routes().serve(*request, read_body), asio::detached);
  io.run();
  return 0;
}
