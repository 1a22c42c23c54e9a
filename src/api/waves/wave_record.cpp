/*
 * Turns registry records into JSON and back, for the state file and for list answers. The writers
 * build on one another, a record embedding its health and deploy events. Optional texts are
 * dropped when empty while flags and times are written regardless, so the readers must cope with
 * absent keys. Keys are spelled out separately in writer and reader, and a rename has to be made
 * in both or saved data no longer reads back.
 */
#include "api/waves/wave_record.hpp"

#include "base/ascii.hpp"

namespace cvbgp::api {

std::map<std::string, controlplane::WaveEnd> WaveRecord::ends() const {
  std::map<std::string, controlplane::WaveEnd> out;
  out[base::to_lower(wave.local.pop)] = wave.local;
  // Assigned second, which is what lets the remote end win: POPs "FRA" and "fra" share the key
  // "fra" and the local end is overwritten.
  out[base::to_lower(wave.remote.pop)] = wave.remote;
  return out;
}

void to_json(base::Json& j, const WaveHealth& h) {
  j = base::Json{{"state", h.state}, {"isis_up", h.isis_up}, {"iface_up", h.iface_up}, {"ibgp_up", h.ibgp_up}};
  if (!h.checked_via.empty()) j["checked_via"] = h.checked_via;
  j["checked_at"] = base::time_json(h.checked_at);
  j["last_change"] = base::time_json(h.last_change);
  if (!h.error.empty()) j["error"] = h.error;
}

void to_json(base::Json& j, const WaveDeployEvent& e) {
  j = base::Json{{"time", base::time_json(e.time)}, {"actor", e.actor}};
  if (!e.pop.empty()) j["pop"] = e.pop;
  j["stage"] = e.stage;
  j["ok"] = e.ok;
  if (!e.message.empty()) j["message"] = e.message;
  if (!e.output.empty()) j["output"] = e.output;
}

namespace {

base::Json wave_seen_by_json(const std::map<std::string, base::Time>& seen_by) {
  // Starts as an object so that a wave nobody is recorded for still gives an object, not null.
  base::Json out = base::Json::object();
  for (const auto& [pop, at] : seen_by) out[pop] = base::time_json(at);
  return out;
}

}  // namespace

void to_json(base::Json& j, const WaveRecord& r) {
  j = base::Json{{"wave", r.wave},
                 {"seen_by", wave_seen_by_json(r.seen_by)},
                 {"health", r.health},
                 {"updated_at", base::time_json(r.updated_at)}};
  // Appending the log only when it has entries is the one difference from wave_list_entry, where
  // the key is present either way.
  if (!r.deploy_log.empty()) j["deploy_log"] = r.deploy_log;
}

base::Json wave_list_entry(const WaveRecord& r) {
  base::Json j = base::Json{{"wave", r.wave},
                            {"health", r.health},
                            {"seen_by", wave_seen_by_json(r.seen_by)},
                            {"updated_at", base::time_json(r.updated_at)}};
  j["deploy_log"] = r.deploy_log.empty() ? base::Json(nullptr) : base::Json(r.deploy_log);
  return j;
}

base::Result<void> decode_json(const base::Json& j, WaveHealth& out) {
  return base::ObjectReader(j)
      .field("state", out.state)
      .field("isis_up", out.isis_up)
      .field("iface_up", out.iface_up)
      .field("ibgp_up", out.ibgp_up)
      .field("checked_via", out.checked_via)
      .field("checked_at", out.checked_at)
      .field("last_change", out.last_change)
      .field("error", out.error)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, WaveDeployEvent& out) {
  return base::ObjectReader(j)
      .field("time", out.time)
      .field("actor", out.actor)
      .field("pop", out.pop)
      .field("stage", out.stage)
      .field("ok", out.ok)
      .field("message", out.message)
      .field("output", out.output)
      .finish();
}

// Reads the five keys of the state form; of these only "deploy_log" can be absent from a record
// written above.
base::Result<void> decode_json(const base::Json& j, WaveRecord& out) {
  return base::ObjectReader(j)
      .field("wave", out.wave)
      .field("seen_by", out.seen_by)
      .field("health", out.health)
      .field("updated_at", out.updated_at)
      .field("deploy_log", out.deploy_log)
      .finish();
}

}  // namespace cvbgp::api
