/*
 * Works out which /31 blocks, loopbacks and switch VLANs are in use and hands out free ones.
 * collect_wave_ip_usage() builds the picture from waves and edges, auto_allocate_wave_ips() fills
 * the gaps of one wave from it, and wave_ipam_view() renders it as JSON. WaveIPAMStore guards the
 * configured pools with a shared mutex, whereas a WaveIPUsage is a snapshot without a lock.
 * Loopbacks and VLANs are marked as taken when handed out; point-to-point blocks are not.
 */
#include "api/waves/wave_ipam.hpp"

#include <mutex>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/ip.hpp"
#include "base/log.hpp"

namespace cvbgp::api {

namespace {

bool wave_v4_mapped(const base::IpAddress& a) {
  if (!a.is_v6()) return false;
  const std::uint8_t* b = a.data();
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return false;
  return b[10] == 0xff && b[11] == 0xff;
}

std::string wave_dotted(std::uint32_t v) { return base::IpAddress::v4(v).to_string(); }

// 2^(32 - length): 64 bits, so that a /0 pool has room instead of none.
std::uint64_t wave_pool_size(const base::Prefix& p) { return std::uint64_t{1} << (32 - p.length()); }

// The pool's IPv4 network, or the error in the form "<kind> pool "<pool>": ...".
base::Result<base::Prefix> wave_pool_prefix(std::string_view kind, std::string_view pool) {
  auto p = base::Prefix::parse(pool);
  if (!p) return base::fail("{} pool {:?}: {}", kind, std::string(pool), p.error().message());
  if (!p->address().is_v4()) return base::fail("{} pool {:?}: not IPv4", kind, std::string(pool));
  return *p;
}

}  // namespace

void to_json(base::Json& j, const WaveIPAMPools& p) {
  j = base::Json{{"ptp_pool", p.ptp_pool}, {"loopback_pool", p.loopback_pool}};
}

base::Result<void> decode_json(const base::Json& j, WaveIPAMPools& out) {
  return base::ObjectReader(j).field("ptp_pool", out.ptp_pool).field("loopback_pool", out.loopback_pool).finish();
}

base::Result<void> validate_wave_pool(std::string_view pool) {
  auto p = base::Prefix::parse(pool);
  if (!p) return base::fail(p.error());
  if (!p->address().is_v4() && !wave_v4_mapped(p->address())) return base::fail("must be IPv4");
  const int length = p->address().is_v4() ? p->length() : p->length() - 96;
  // A /30 has four addresses: two /31 pairs, or two loopbacks once the first and last address are
  // left out.
  if (length > 30) return base::fail("pool too small (need /30 or larger)");
  return {};
}

WaveIPAMPools WaveIPAMStore::pools() const {
  std::shared_lock lock(mu_);
  return pools_;
}

base::Result<void> WaveIPAMStore::set_pools(const std::string& ptp, const std::string& loopback) {
  // Both pools are checked before either is stored, so an error leaves the earlier pair in force.
  if (auto r = validate_wave_pool(ptp); !r) return base::fail(r.error().wrap("ptp_pool"));
  if (auto r = validate_wave_pool(loopback); !r) return base::fail(r.error().wrap("loopback_pool"));
  std::unique_lock lock(mu_);
  pools_ = WaveIPAMPools{.ptp_pool = ptp, .loopback_pool = loopback};
  return {};
}

std::string WaveIPAMStore::export_section() const {
  try {
    // pools() returns a copy taken under the lock, so serializing runs without it.
    return base::Json(pools()).dump();
  } catch (const std::exception& e) {
    base::log::error("Failed to serialize wave IPAM pools", {{"error", std::string_view(e.what())}});
    return "";
  }
}

std::size_t WaveIPAMStore::load(std::string_view section) {
  if (section.empty()) return 0;
  // Both fields start empty, so whichever is still empty after decoding gets its default below.
  WaveIPAMPools stored{.ptp_pool = "", .loopback_pool = ""};
  auto doc = base::parse_json(section);
  base::Result<void> decoded = doc ? decode_json(*doc, stored) : base::Result<void>(base::fail(doc.error()));
  // Refuses a document that decodes without being an object; it would otherwise pass for a section
  // with both pools unset and bring in the defaults.
  if (decoded && doc->is_object() == false) decoded = base::fail("want a JSON object");
  if (!decoded) {
    base::log::error("Failed to parse persisted wave IPAM pools", {{"error", decoded.error()}});
    return 0;
  }
  if (stored.ptp_pool.empty()) stored.ptp_pool = kDefaultPTPPool;
  if (stored.loopback_pool.empty()) stored.loopback_pool = kDefaultLoopbackPool;
  std::unique_lock lock(mu_);
  // The pools are taken as stored. One that does not parse shows up later, as an error from
  // next_ptp() or loopback_for().
  pools_ = std::move(stored);
  return 1;
}

std::optional<std::uint32_t> wave_ptp_block(std::string_view address) {
  auto text = base::trim_blank(address);
  // Drops the prefix length, if there is one; without a "/" the whole text is kept.
  text = text.substr(0, text.find('/'));
  auto a = base::IpAddress::parse(text);
  if (!a) return std::nullopt;
  if (a->is_v4()) return a->v4_value() & ~std::uint32_t{1};
  return std::nullopt;
}

void WaveIPUsage::note_ptp(std::string_view address, const std::string& owner) {
  // The first owner noted for a block stays. The two ends of a wave normally share a block, so it
  // is listed under the end noted first. Text that is not an IPv4 address is ignored.
  if (auto block = wave_ptp_block(address)) ptp_blocks.try_emplace(*block, owner);
}

void WaveIPUsage::note_loopback(std::string_view address, std::string_view pop, const std::string& owner) {
  std::string_view a = base::trim_space(address);
  if (a.ends_with("/32")) a.remove_suffix(3);
  if (a.empty()) return;
  loopbacks.try_emplace(std::string(a), owner);
  std::string p = base::to_lower(base::trim_space(pop));
  // A POP keeps the first loopback noted for it; a later, different one is still recorded as
  // taken. POP keys are in lower case.
  if (!p.empty()) pop_lo.try_emplace(std::move(p), std::string(a));
}

// Only finds a pair and does not reserve it: a second call on the same usage gives the same answer
// until note_ptp() records the block.
base::Result<std::pair<std::string, std::string>> WaveIPUsage::next_ptp(std::string_view pool) const {
  auto p = wave_pool_prefix("ptp", pool);
  if (!p) return base::fail(p.error());
  const std::uint32_t network = p->address().v4_value();
  const std::uint64_t size = wave_pool_size(*p);
  for (std::uint64_t offset = 0; offset < size; offset += 2) {
    const auto block = static_cast<std::uint32_t>(network + offset);
    if (ptp_blocks.contains(block)) continue;
    return std::pair{wave_dotted(block) + "/31", wave_dotted(block + 1) + "/31"};
  }
  return base::fail("ptp pool {} exhausted", pool);
}

base::Result<std::pair<std::string, bool>> WaveIPUsage::loopback_for(std::string_view pop, std::string_view pool) {
  const std::string key = base::to_lower(pop);
  // The flag in the result tells whether the loopback was reused. A known POP is answered before
  // the pool is parsed, so its address need not lie in the current pool.
  if (auto it = pop_lo.find(key); it != pop_lo.end()) return std::pair{it->second, true};
  auto p = wave_pool_prefix("loopback", pool);
  if (!p) return base::fail(p.error());
  const std::uint32_t network = p->address().v4_value();
  const std::uint64_t size = wave_pool_size(*p);
  // The network and the last address are never handed out.
  for (std::uint64_t offset = 1; offset + 1 < size; ++offset) {
    std::string address = wave_dotted(static_cast<std::uint32_t>(network + offset));
    if (loopbacks.contains(address)) continue;
    // Recorded at once under a provisional owner, so a later call for another POP cannot get the
    // same address; the entry in pop_lo makes a later call for this POP reuse it.
    loopbacks.emplace(address, "allocating");
    pop_lo[key] = address;
    return std::pair{std::move(address), false};
  }
  return base::fail("loopback pool {} exhausted", pool);
}

base::Result<std::int64_t> WaveIPUsage::next_vlan(const std::string& switch_host) {
  // Creates an empty set for a switch not seen before, so each switch host has its own numbering.
  auto& used = vlans[switch_host];
  for (std::int64_t vlan = 3001; vlan <= 4094; ++vlan) {
    // insert() both tests and reserves: `second` is true only if the number was free. The lowest
    // free number wins, so with 3001 and 3003 taken the result is 3002.
    if (used.insert(vlan).second) return vlan;
  }
  return base::fail("no free wave VLAN on switch {}", switch_host);
}

WaveIPUsage collect_wave_ip_usage(const std::vector<const WaveRecord*>& records, std::string_view leave_out,
                                  const std::vector<bgp::Edge>& edges) {
  WaveIPUsage usage;
  for (const WaveRecord* r : records) {
    // Lets the named wave be planned anew without its own present addresses and VLANs counting as
    // taken.
    if (r->wave.code == leave_out) continue;
    for (const auto& [pop, end] : r->ends()) {
      const std::string owner = fmt::format("wave {} ({})", r->wave.code, pop);
      usage.note_ptp(end.address, owner);
      usage.note_loopback(end.backbone_ip, pop, owner);
      // A VLAN of 0 stands for none assigned, which is also what makes auto_allocate_wave_ips()
      // pick one.
      if (!end.switch_host.empty() && end.vlan_id > 0) usage.vlans[end.switch_host].insert(end.vlan_id);
    }
  }
  // Edges come after the waves, so where both name a loopback for one POP, the wave's is the one
  // reused.
  for (const auto& edge : edges) usage.note_loopback(edge.backbone_ip, edge.short_name, "edge " + edge.short_name);
  return usage;
}

// Fills in only what is empty, or 0 for a VLAN, and returns one note for each value or address
// pair it set. Steps before an error are not undone, so a failed call can leave `w` and `usage`
// partly filled.
base::Result<std::vector<std::string>> auto_allocate_wave_ips(controlplane::Wave& w, WaveIPUsage& usage,
                                                              const WaveIPAMPools& pools) {
  // What the wave itself gives is taken too, so that one end is never
  // handed the other end's loopback or VLAN.
  for (const auto* end : {&w.local, &w.remote}) {
    const std::string owner = fmt::format("wave {} ({})", w.code, base::to_lower(end->pop));
    usage.note_loopback(end->backbone_ip, end->pop, owner);
    if (!end->switch_host.empty() && end->vlan_id > 0) usage.vlans[end->switch_host].insert(end->vlan_id);
  }
  std::vector<std::string> notes;
  const bool local_empty = w.local.address.empty();
  const bool remote_empty = w.remote.address.empty();
  // Addresses are handled as a pair: with none given a free block is taken, with one given the
  // partner is derived, and with both given they stay untouched.
  if (local_empty && remote_empty) {
    auto pair = usage.next_ptp(pools.ptp_pool);
    if (!pair) return base::fail(pair.error());
    w.local.address = pair->first;
    w.remote.address = pair->second;
    notes.push_back(fmt::format("point-to-point {} / {}", w.local.address, w.remote.address));
  } else if (local_empty != remote_empty) {
    const std::string& given = local_empty ? w.remote.address : w.local.address;
    auto block = wave_ptp_block(given);
    if (!block)
      return base::fail("cannot derive the /31 partner of {:?} \u2014 set both point-to-point addresses or neither",
                        given);
    auto text = base::trim_blank(given);
    text = text.substr(0, text.find('/'));
    auto addr = base::IpAddress::parse(text);
    const bool given_even = addr && addr->is_v4() && addr->v4_value() == *block;
    const std::string partner = wave_dotted(given_even ? *block + 1 : *block) + "/31";
    (local_empty ? w.local.address : w.remote.address) = partner;
    notes.push_back("completed /31 pair with " + partner);
  }
  // The local end goes first, and what it receives is already in `usage` when the remote end is
  // served.
  for (auto* end : {&w.local, &w.remote}) {
    if (end->backbone_ip.empty()) {
      auto lo = usage.loopback_for(end->pop, pools.loopback_pool);
      if (!lo) return base::fail(lo.error());
      end->backbone_ip = lo->first;
      notes.push_back(fmt::format("{} loopback {} {}", end->pop, lo->first,
                                  lo->second ? "(reused \u2014 a POP keeps one loopback)" : "(new POP)"));
    }
    if (!end->switch_host.empty() && end->vlan_id == 0) {
      auto vlan = usage.next_vlan(end->switch_host);
      if (!vlan) return base::fail(vlan.error());
      end->vlan_id = *vlan;
      notes.push_back(fmt::format("{} handoff VLAN {} on switch {}", end->pop, *vlan, end->switch_host));
    }
  }
  return notes;
}

base::Json wave_ipam_view(const WaveIPUsage& usage, const WaveIPAMPools& pools) {
  base::Json ptp = base::Json::array();
  for (const auto& [block, owner] : usage.ptp_blocks)
    ptp.push_back({{"subnet", wave_dotted(block) + "/31"}, {"owner", owner}});
  base::Json loopbacks = base::Json::array();
  for (const auto& [ip, owner] : usage.loopbacks) loopbacks.push_back({{"ip", ip}, {"owner", owner}});
  base::Json pop_loopbacks = base::Json::object();
  for (const auto& [pop, ip] : usage.pop_lo) pop_loopbacks[pop] = ip;
  base::Json out = {{"pools", pools}, {"ptp", ptp}, {"loopbacks", loopbacks}, {"pop_loopbacks", pop_loopbacks}};
  // The view carries either "next_ptp" or "next_ptp_error", so an exhausted or unreadable pool
  // does not hide the rest. Showing the next pair reserves nothing.
  if (auto next = usage.next_ptp(pools.ptp_pool))
    out["next_ptp"] = {{"local", next->first}, {"remote", next->second}};
  else
    out["next_ptp_error"] = next.error().message();
  return out;
}

}  // namespace cvbgp::api
