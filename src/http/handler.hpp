// Handlers and middleware. Both are coroutines on the connection's executor;
// blocking work goes to a worker pool (see blocking.hpp).
//
// A middleware runs the rest of the chain by awaiting `next()`, or answers
// itself and stops the chain:
//
//   Middleware guard = [](Request& req, Next next) -> boost::asio::awaitable<Response> {
//     if (req.header("X-Key").empty()) co_return error(Status::unauthorized, "authorization required");
//     co_return co_await next();
//   };
//
// Coroutine lambdas with captures must live as long as their calls: keep them
// in the router (handle(), use()), never call a temporary one.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::http {

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;
using Next = std::function<boost::asio::awaitable<Response>()>;
using Middleware = std::function<boost::asio::awaitable<Response>(Request&, const Next&)>;
// Reads the request body into the request. The router calls it after the
// middleware and right before the route's handler, so the middleware (access
// checks above all) decides on the headers alone. Answers in the handler's
// place when the body can't be had (413, 408, 400).
using BodyReader = std::function<boost::asio::awaitable<std::optional<Response>>(Request&)>;

// Accepts a coroutine handler or a plain function that answers at once.
template <typename F>
Handler to_handler(F f) {
  if constexpr (std::is_same_v<std::invoke_result_t<F&, Request&>, Response>) {
    return [f = std::move(f)](Request& req) -> boost::asio::awaitable<Response> { co_return f(req); };
  } else {
    return Handler(std::move(f));
  }
}

}  // namespace cvbgp::http
