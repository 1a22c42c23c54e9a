#include "http/middleware.hpp"

#include <chrono>
#include <algorithm>
#include <exception>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "base/log.hpp"

namespace cvbgp::http {
namespace {

void write_stderr(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(2, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// An adoption token in a path is a credential: logs show its first eight
// characters only.
std::string middleware_logged_path(std::string_view path) {
  constexpr std::string_view kAdopt = "/adopt/";
  if (!path.starts_with(kAdopt)) return std::string(path);
  const auto rest = path.substr(kAdopt.size());
  const auto end = rest.find('/');
  std::string out(kAdopt);
  out += rest.substr(0, std::min<std::size_t>(8, rest.substr(0, end).size()));
  out += "...";
  if (end != std::string_view::npos) out += rest.substr(end);
  return out;
}

}  // namespace

Middleware recovery() {
  return [](Request& req, const Next& next) -> boost::asio::awaitable<Response> {
    std::string failure;
    try {
      co_return co_await next();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    // Quoted: the path and the failure text may hold line breaks or bytes that are not UTF-8.
    write_stderr(fmt::format("[recovery] panic recovered: {} {:?}: {:?}\n", req.method_text(),
                             middleware_logged_path(req.path()), failure));
    co_return empty(Status::internal_server_error);
  };
}

Middleware request_logger() {
  return [](Request& req, const Next& next) -> boost::asio::awaitable<Response> {
    auto start = std::chrono::steady_clock::now();
    Response res = co_await next();
    if (base::log::enabled(base::log::Level::debug)) {
      base::log::debug("API request", {{"method", req.method_text()},
                                       {"path", middleware_logged_path(req.path())},
                                       {"status", res.code()},
                                       {"latency", std::chrono::steady_clock::now() - start}});
    }
    co_return res;
  };
}

}  // namespace cvbgp::http
