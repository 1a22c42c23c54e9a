#include "api/admin_key_authenticator.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "crypto/digest.hpp"
#include "http/url.hpp"

namespace cvbgp::api {

namespace {

struct IntrospectData {
  bool valid = false;
  std::string name;
};
struct IntrospectAnswer {
  bool success = false;
  IntrospectData data;
};
base::Result<void> decode_json(const base::Json& j, IntrospectData& out) {
  return base::ObjectReader(j).field("valid", out.valid).field("name", out.name).finish();
}
base::Result<void> decode_json(const base::Json& j, IntrospectAnswer& out) {
  return base::ObjectReader(j).field("success", out.success).field("data", out.data).finish();
}

}  // namespace

MachineAuthenticator::MachineAuthenticator(Options options, std::shared_ptr<http::HttpClient> client, Clock clock)
    : options_(std::move(options)), client_(std::move(client)), clock_(std::move(clock)) {
  while (!options_.endpoint.empty() && options_.endpoint.back() == '/') options_.endpoint.pop_back();
  options_.local_secret = std::string(base::trim_space(options_.local_secret));
  if (options_.key_prefix.empty()) options_.key_prefix = std::string(kDefaultAdminKeyPrefix);
}

std::optional<AdminKeyVerdict> MachineAuthenticator::without_lookup(std::string_view key) const {
  if (!key.starts_with(options_.key_prefix)) return AdminKeyVerdict{};
  if (!options_.local_secret.empty() && crypto::constant_time_equal(key, options_.local_secret))
    return AdminKeyVerdict{true, std::string(kLocalSecretName)};
  if (options_.endpoint.empty()) return AdminKeyVerdict{};
  return std::nullopt;
}

std::optional<AdminKeyVerdict> MachineAuthenticator::lookup(const std::string& fingerprint) const {
  std::lock_guard lock(mutex_);
  auto it = cache_.find(fingerprint);
  if (it != cache_.end() && it->second.expires > clock_()) return it->second.verdict;
  return std::nullopt;
}

std::optional<AdminKeyVerdict> MachineAuthenticator::cached(std::string_view key) const {
  if (auto v = without_lookup(key)) return v;
  return lookup(crypto::sha256_hex(key));
}

AdminKeyVerdict MachineAuthenticator::validate(const base::Context& ctx, std::string_view key) {
  if (auto v = without_lookup(key)) return *v;
  std::string fingerprint = crypto::sha256_hex(key);
  if (auto v = lookup(fingerprint)) return *v;

  AdminKeyVerdict verdict = introspect(ctx, key);
  auto ttl = verdict.valid ? options_.valid_ttl : options_.invalid_ttl;
  std::lock_guard lock(mutex_);
  cache_[fingerprint] = Entry{verdict, clock_() + ttl};
  if (cache_.size() > options_.max_entries) {
    std::unordered_map<std::string, Entry> fresh;
    fresh.emplace(fingerprint, cache_[fingerprint]);
    cache_.swap(fresh);
  }
  return verdict;
}

std::size_t MachineAuthenticator::cache_size() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

AdminKeyVerdict MachineAuthenticator::introspect(const base::Context& ctx, std::string_view key) const {
  http::ClientRequest req;
  req.url = fmt::format("{}/bgp/admin-key/introspect?scope={}", options_.endpoint, http::query_escape(options_.scope));
  req.headers = {{"X-BGP-Secret", std::string(key)}, {"Accept", "application/json"}};
  req.timeout = options_.timeout;
  req.max_response_bytes = kIntrospectMaxBytes;
  auto res = client_->send(ctx, req);
  if (!res) {
    base::log::warn("Admin-key introspection request failed", {{"error", res.error()}});
    return {};
  }
  if (res->status != 200) return {};
  auto doc = base::parse_json(res->body);
  if (!doc) return {};
  IntrospectAnswer answer;
  if (!decode_json(*doc, answer) || !answer.success || !answer.data.valid) return {};
  return AdminKeyVerdict{true, answer.data.name};
}

}  // namespace cvbgp::api
