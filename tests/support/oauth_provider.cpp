#include "support/oauth_provider.hpp"

// g++ 12 flags Asio's coroutine frame allocator as a mismatched new/delete (a
// false positive: Asio pairs its own operator new and delete).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <openssl/rand.h>

#include "base/json.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/url.hpp"

namespace cvbgp::test {

namespace asio = boost::asio;
using http::Request;
using http::Response;
using http::Status;

namespace {

std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("random source failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

base::Json account_json(const OAuthAccount& a) {
  base::Json j = base::Json::object();
  j["id"] = a.id;
  j["email"] = a.email;
  j["first_name"] = a.first_name;
  j["last_name"] = a.last_name;
  j["profile_name"] = a.profile_name;
  j["isAdmin"] = a.is_admin;
  return j;
}

}  // namespace

struct OAuthProvider::Impl {
  Options options;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  http::Router router;
  std::unique_ptr<http::Server> server;
  std::thread thread;
  std::atomic<std::size_t> token_requests{0};

  struct Grant {
    OAuthAccount account;
    std::string redirect_uri;
  };
  std::mutex mutex;
  OAuthAccount account;
  std::map<std::string, Grant> codes;           // one-time codes
  std::map<std::string, OAuthAccount> tokens;   // access tokens

  Response answer(Status status, base::Json body) const {
    if (options.envelope && status == Status::ok) {
      base::Json env = base::Json::object();
      env["success"] = true;
      env["data"] = std::move(body);
      return http::json(status, env);
    }
    return http::json(status, body);
  }

  Response authorize(Request& req) {
    auto redirect = req.query("redirect_uri").value_or("");
    if (req.query("client_id").value_or("") != options.client_id)
      return http::error(Status::bad_request, "unknown client_id");
    if (req.query("response_type").value_or("") != "code")
      return http::error(Status::bad_request, "response_type must be code");
    if (!redirect.starts_with("http://") && !redirect.starts_with("https://"))
      return http::error(Status::bad_request, "redirect_uri must be an http or https URL");
    std::string code = random_token();
    {
      std::lock_guard lock(mutex);
      codes[code] = Grant{account, redirect};
    }
    std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&") +
                           "code=" + http::query_escape(code) +
                           "&state=" + http::query_escape(req.query("state").value_or(""));
    return http::redirect(Status::found, location);
  }

  Response token(Request& req) {
    ++token_requests;
    if (req.form("client_id").value_or("") != options.client_id ||
        req.form("client_secret").value_or("") != options.client_secret)
      return http::error(Status::unauthorized, "invalid_client");
    if (req.form("grant_type").value_or("") != "authorization_code")
      return http::error(Status::bad_request, "unsupported_grant_type");
    std::lock_guard lock(mutex);
    auto it = codes.find(req.form("code").value_or(""));
    if (it == codes.end() || it->second.redirect_uri != req.form("redirect_uri").value_or(""))
      return http::error(Status::bad_request, "invalid_grant");
    std::string access = random_token();
    tokens[access] = it->second.account;
    codes.erase(it);
    base::Json body = base::Json::object();
    body["access_token"] = access;
    body["token_type"] = "Bearer";
    body["expires_in"] = 3600;
    return answer(Status::ok, body);
  }

  Response userinfo(Request& req) {
    std::string_view auth = req.header("Authorization");
    if (!auth.starts_with("Bearer ")) return http::error(Status::unauthorized, "bearer token required");
    std::lock_guard lock(mutex);
    auto it = tokens.find(std::string(auth.substr(7)));
    if (it == tokens.end()) return http::error(Status::unauthorized, "invalid token");
    return answer(Status::ok, account_json(it->second));
  }
};

OAuthProvider::OAuthProvider() : OAuthProvider(Options{}) {}

OAuthProvider::OAuthProvider(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->account = impl_->options.account;
  auto* self = impl_.get();
  impl_->router.get("/authorize", [self](Request& r) { return self->authorize(r); });
  impl_->router.post("/v1/oauth/token", [self](Request& r) { return self->token(r); });
  impl_->router.get("/v1/account", [self](Request& r) { return self->userinfo(r); });
  if (!impl_->options.roa_feed_path.empty())
    impl_->router.get(impl_->options.roa_feed_path, [](Request&) { return http::json(base::Json{{"roas", base::Json::array()}}); });
  impl_->server = std::make_unique<http::Server>(impl_->io.get_executor(), impl_->router);
  if (auto r = impl_->server->bind(impl_->options.listen); !r) throw std::runtime_error(r.error().message());
  asio::co_spawn(
      impl_->io, [self]() -> asio::awaitable<void> { (void)co_await self->server->serve(); }, asio::detached);
  impl_->thread = std::thread([self] { self->io.run(); });
}

OAuthProvider::~OAuthProvider() {
  impl_->server->stop();
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

void OAuthProvider::set_account(OAuthAccount account) {
  std::lock_guard lock(impl_->mutex);
  impl_->account = std::move(account);
}

std::uint16_t OAuthProvider::port() const { return impl_->server->local_endpoint().port(); }

std::string OAuthProvider::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

const OAuthProvider::Options& OAuthProvider::options() const { return impl_->options; }

std::size_t OAuthProvider::token_requests() const { return impl_->token_requests; }

}  // namespace cvbgp::test
