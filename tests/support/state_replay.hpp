// Runs one input through the central state file decoder the way its fuzz
// target does; shared by the libFuzzer entry point and the corpus replay test.
// False means a property broke: a state that decodes must save, load back
// with the same records and values, and save again to the same text, or the
// next save would lose or alter what the file held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "store/state.hpp"

namespace cvbgp::test {

namespace state_replay_detail {

// Raw sections are re-indented on save: the same value, not the same text.
inline bool same_value(const store::RawJson& a, const store::RawJson& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  auto x = base::parse_json(a);
  auto y = base::parse_json(b);
  return x && y && *x == *y;
}

}  // namespace state_replay_detail

inline bool replay_state(const std::uint8_t* data, std::size_t size) {
  using store::State;
  auto state = store::decode_state(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!state) return true;
  auto saved = store::encode_state(*state);
  if (!saved) return false;
  auto loaded = store::decode_state(*saved);
  if (!loaded) return false;
  auto again = store::encode_state(*loaded);
  if (!again || *again != *saved) return false;

  State expected = *state;
  for (store::RawJson State::*raw : {&State::waves, &State::wave_ipam, &State::deployer_keys, &State::deploy_templates,
                                     &State::router_bgp, &State::bgp_templates, &State::shared_lists,
                                     &State::shared_filters, &State::shared_sync, &State::revoked_sessions}) {
    if (!state_replay_detail::same_value(expected.*raw, (*loaded).*raw)) return false;
    expected.*raw = (*loaded).*raw;
  }
  return expected == *loaded;
}

}  // namespace cvbgp::test
