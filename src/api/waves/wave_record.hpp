// One entry of the wave registry: the wave, who first brought it, its last
// probe result and the field deployer's reports.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "controlplane/wave.hpp"

namespace cvbgp::api {

// The last health probe. Times are always written, the zero time until set.
struct WaveHealth {
  std::string state = "unknown";  // up, zombie, degraded, down, unknown
  bool isis_up = false;
  bool iface_up = false;
  bool ibgp_up = false;
  std::string checked_via;
  base::Time checked_at = base::zero_time();
  base::Time last_change = base::zero_time();
  std::string error;

  friend bool operator==(const WaveHealth&, const WaveHealth&) = default;
};

// One stage report of the field deployer.
struct WaveDeployEvent {
  base::Time time = base::zero_time();
  std::string actor;
  std::string pop;
  std::string stage;
  bool ok = false;
  std::string message;
  std::string output;

  friend bool operator==(const WaveDeployEvent&, const WaveDeployEvent&) = default;
};

struct WaveRecord {
  controlplane::Wave wave;
  std::map<std::string, base::Time> seen_by;  // POP -> when its document first brought the wave
  WaveHealth health;
  base::Time updated_at = base::zero_time();
  std::vector<WaveDeployEvent> deploy_log;  // oldest first

  // Lower-cased POP code -> a copy of that end; the remote end wins when
  // both lower-case alike (only a seeded wave can).
  std::map<std::string, controlplane::WaveEnd> ends() const;

  friend bool operator==(const WaveRecord&, const WaveRecord&) = default;
};

void to_json(base::Json& j, const WaveHealth& h);
void to_json(base::Json& j, const WaveDeployEvent& e);
// The state file's form: "deploy_log" left out when empty.
void to_json(base::Json& j, const WaveRecord& r);
base::Result<void> decode_json(const base::Json& j, WaveHealth& out);
base::Result<void> decode_json(const base::Json& j, WaveDeployEvent& out);
base::Result<void> decode_json(const base::Json& j, WaveRecord& out);

// A list answer's entry: as the state file, "deploy_log" null when empty.
base::Json wave_list_entry(const WaveRecord& r);

}  // namespace cvbgp::api
