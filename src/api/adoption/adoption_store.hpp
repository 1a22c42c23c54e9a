// Every adoption token ever created or restored, never deleted. Hands out
// copies taken under its lock. The clock is injected so that expiry can be
// tested to the nanosecond.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/adoption/adoption_token.hpp"
#include "base/clock.hpp"
#include "base/time.hpp"

namespace cvbgp::api {

class AdoptionStore {
 public:
  // `clock` must outlive the store.
  explicit AdoptionStore(base::Clock& clock = base::Clock::real()) : clock_(clock) {}
  AdoptionStore(const AdoptionStore&) = delete;
  AdoptionStore& operator=(const AdoptionStore&) = delete;

  base::Time now() const { return clock_.wall(); }

  // Replaces a record with the same token text.
  void create(const AdoptionToken& t);
  // Only a valid token: present, unused, and now not after expires_at.
  std::optional<AdoptionToken> get(std::string_view token) const;
  // Nothing for an unknown token.
  void mark_used(std::string_view token);
  // get() and mark_used() as one step: of two callers at once one wins.
  std::optional<AdoptionToken> consume(std::string_view token);
  std::vector<AdoptionToken> list() const;
  std::vector<AdoptionToken> export_tokens() const { return list(); }
  // Replaces equal texts; other records stay.
  void import(const std::vector<AdoptionToken>& tokens);

 private:
  bool valid(const AdoptionToken& t) const { return !t.used && clock_.wall() <= t.expires_at; }

  base::Clock& clock_;
  mutable std::shared_mutex mu_;
  std::map<std::string, AdoptionToken, std::less<>> tokens_;
};

}  // namespace cvbgp::api
