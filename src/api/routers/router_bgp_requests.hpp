// The bodies of the BGP intent routes, the records they build and the
// answer form of an intent, whose session keys are write-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "routerbgp/intent.hpp"

namespace cvbgp::api {

// What answers show in place of a stored session key.
inline constexpr std::string_view kSessionKeyMask = "********";

// Absent or null keys leave that part of the intent alone; [] is a value.
struct IntentPutRequest {
  std::optional<std::uint32_t> local_asn;
  std::optional<std::vector<std::optional<routerbgp::PrefixList>>> prefix_lists;
};

// The body's upstream; "id", "created_at" and "updated_at" are ignored. The
// flags and keys below tell an absent key from a given one.
struct UpstreamRequest {
  routerbgp::Upstream upstream;
  std::optional<bool> enabled_v4;
  std::optional<bool> enabled_v6;
  std::optional<std::string> md5_v4;
  std::optional<std::string> md5_v6;
};

struct PeerRequest {
  routerbgp::Peer peer;
  std::optional<bool> enabled;
  std::optional<std::string> md5;
};

base::Result<void> decode_json(const base::Json& j, IntentPutRequest& r);
base::Result<void> decode_json(const base::Json& j, UpstreamRequest& r);
base::Result<void> decode_json(const base::Json& j, PeerRequest& r);

// New records with their effective flags, kind and keys; "********" as a key
// is refused (it names no key). Ids and times are the caller's.
base::Result<routerbgp::Upstream> build_new_upstream(const UpstreamRequest& r);
base::Result<routerbgp::Peer> build_new_peer(const PeerRequest& r);
// A replacement of `old`: its id and created_at, and its keys where the body
// leaves them out or sends "********"; "" clears a key.
routerbgp::Upstream build_replacement_upstream(const UpstreamRequest& r, const routerbgp::Upstream& old);
// Also keeps the old AS-set expansion when "as_set" is unchanged, else clears it.
routerbgp::Peer build_replacement_peer(const PeerRequest& r, const routerbgp::Peer& old);

// Answer forms: the stored form with each set key shown as "********".
base::Json upstream_answer(const routerbgp::Upstream& u);
base::Json peer_answer(const routerbgp::Peer& p);
base::Json intent_answer(const routerbgp::Intent& intent);

}  // namespace cvbgp::api
