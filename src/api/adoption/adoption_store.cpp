#include "api/adoption/adoption_store.hpp"

#include <mutex>

namespace cvbgp::api {

void AdoptionStore::create(const AdoptionToken& t) {
  std::unique_lock lock(mu_);
  tokens_.insert_or_assign(t.token, t);
}

std::optional<AdoptionToken> AdoptionStore::get(std::string_view token) const {
  std::shared_lock lock(mu_);
  auto it = tokens_.find(token);
  if (it == tokens_.end() || !valid(it->second)) return std::nullopt;
  return it->second;
}

void AdoptionStore::mark_used(std::string_view token) {
  std::unique_lock lock(mu_);
  if (auto it = tokens_.find(token); it != tokens_.end()) it->second.used = true;
}

std::optional<AdoptionToken> AdoptionStore::consume(std::string_view token) {
  std::unique_lock lock(mu_);
  auto it = tokens_.find(token);
  if (it == tokens_.end() || !valid(it->second)) return std::nullopt;
  it->second.used = true;
  return it->second;
}

std::vector<AdoptionToken> AdoptionStore::list() const {
  std::shared_lock lock(mu_);
  std::vector<AdoptionToken> out;
  out.reserve(tokens_.size());
  for (const auto& [_, t] : tokens_) out.push_back(t);
  return out;
}

void AdoptionStore::import(const std::vector<AdoptionToken>& tokens) {
  std::unique_lock lock(mu_);
  for (const auto& t : tokens) tokens_.insert_or_assign(t.token, t);
}

}  // namespace cvbgp::api
