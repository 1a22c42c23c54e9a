// Local paths into and out of the Loc-RIB.
#include "speaker/rib/internal/rib_state.hpp"
#include "speaker/rib/local_path.hpp"

namespace cvbgp::speaker::rib {

namespace {
// Unwraps the variant so that `fn` gets the concrete key type; a generic lambda is instantiated
// once for each of the two.
template <typename F>
void with_key(const Nlri& nlri, F&& fn) {
  if (const auto* p = std::get_if<PrefixKey>(&nlri))
    fn(*p);
  else
    fn(std::get<FlowSpecNlri>(nlri));
}
}  // namespace

base::Result<void> Rib::add_path(const OriginatedPath& path) {
  auto n = normalize_local_path(path);
  if (!n) return base::fail(n.error());
  {
    // list_each pairs a local candidate with its `local` entry by attribute pointer, so both must
    // change under one lock hold.
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    std::size_t slot = family_slot(n->family);
    // The next hop is part of the key: one prefix added with two next hops gives two entries,
    // while a repeat with the same next hop replaces the first.
    LocalKey key{slot, n->nlri, n->next_hop};
    AttributeRef ref = s.attributes.intern(std::move(n->attributes));
    auto [it, inserted] = s.local.try_emplace(key);
    // Taken out before the overwrite, so the old attributes stay referenced while set_local runs.
    AttributeRef before = std::move(it->second.attributes);
    it->second = {ref, base::now()};
    with_key(n->nlri, [&](const auto& k) { s.set_local(slot, k, before.get(), ref); });
  }
  schedule_flush();
  return {};
}

base::Result<void> Rib::delete_path(const OriginatedPath& path) {
  // Normalized as in add_path, so that the key built here matches the stored one.
  auto n = normalize_local_path(path);
  if (!n) return base::fail(n.error());
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    std::size_t slot = family_slot(n->family);
    auto it = s.local.find(LocalKey{slot, n->nlri, n->next_hop});
    if (it == s.local.end()) return base::fail("path not found");
    AttributeRef before = std::move(it->second.attributes);
    s.local.erase(it);
    with_key(n->nlri, [&](const auto& k) { s.set_local(slot, k, before.get(), nullptr); });
  }
  schedule_flush();
  return {};
}

}  // namespace cvbgp::speaker::rib
