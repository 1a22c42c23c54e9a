// One SSH installation of an edge: the record the deployment engine keeps,
// answers, broadcasts and stores in the central state file, in one JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::deploy {

// What the fact probe learnt about a host.
struct HostFacts {
  std::string hostname;
  std::string os;
  std::string arch;
  std::string primary_ip;
  bool has_systemd = false;
  bool port_179_in_use = false;
  bool existing_install = false;
  bool existing_running = false;
  base::Time checked_at = base::zero_time();

  friend bool operator==(const HostFacts&, const HostFacts&) = default;
};

// One step of a run: "pending", "running", "ok" or "failed".
struct Step {
  std::string name;
  std::string status;
  std::string output;
  base::Time started_at = base::zero_time();
  base::Time finished_at = base::zero_time();

  friend bool operator==(const Step&, const Step&) = default;
};

struct Deployment {
  std::string id;
  std::string name;
  std::string short_name;
  std::string location;
  std::string host;
  std::int64_t port = 0;
  std::string user;
  std::string key_path;
  std::string public_key;
  std::string host_key_fp;
  std::string edge_id;
  std::string secret;
  std::string install_dir;
  std::string service_name;
  std::int64_t bgp_port = 0;
  std::string status;  // "pending_key", "ready", "deploying", "deployed", "failed"
  std::string error;
  std::optional<HostFacts> facts;
  std::vector<Step> steps;
  base::Time created_at = base::zero_time();
  base::Time updated_at = base::zero_time();

  friend bool operator==(const Deployment&, const Deployment&) = default;
};

void to_json(base::Json& j, const HostFacts& f);
void to_json(base::Json& j, const Step& s);
void to_json(base::Json& j, const Deployment& d);
base::Result<void> decode_json(const base::Json& j, HostFacts& out);
base::Result<void> decode_json(const base::Json& j, Step& out);
base::Result<void> decode_json(const base::Json& j, Deployment& out);

}  // namespace cvbgp::deploy
