// The BGP intent of each managed router, by router id. Callers get copies
// only and change an intent only through mutate(), which validates the whole
// result before it replaces the stored one.
//
// Thread-safe; each operation holds the lock for itself only, so a change
// passed to mutate() must work on memory alone (no SSH, no IRR query). The
// store never saves the state file: callers save after a change.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "routerbgp/intent.hpp"

namespace cvbgp::routers {

class RouterBGPStore {
 public:
  using Change = std::function<base::Result<void>(routerbgp::Intent&)>;

  // A copy of the router's intent, or nothing.
  std::optional<routerbgp::Intent> get(std::string_view router_id) const;
  // Runs `change` on a copy of the stored intent (a new one when there is
  // none), validates, stamps and sorts it, and stores it. An error from the
  // change or the validation leaves the stored intent as it was.
  base::Result<routerbgp::Intent> mutate(std::string_view router_id, const Change& change);
  // After a sync that sent commands: the retired set goes, updated_at moves.
  void clear_retired(std::string_view router_id);
  // After a sync whose change was kept: drops the entries of `applied` (what
  // that sync's plan read) from the retired set, keeps any retired since;
  // updated_at moves.
  void remove_retired(std::string_view router_id, const routerbgp::RetiredSet& applied);
  void drop(std::string_view router_id);

  // The "router_bgp" section: one object by router id; empty text when
  // there are no intents, so the file has no such key.
  std::string export_section() const;
  // The section as the state file holds it; the intents taken. Text that
  // does not decode is logged and changes nothing.
  std::size_t load(std::string_view text);
  // The last load() met text it could not decode, and no intent has been
  // stored or dropped since.
  bool load_failed() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, routerbgp::Intent, std::less<>> intents_;
  bool load_failed_ = false;
};

}  // namespace cvbgp::routers
