#include "deploy/deployment.hpp"

namespace cvbgp::deploy {

void to_json(base::Json& j, const HostFacts& f) {
  j = base::Json::object();
  j["hostname"] = f.hostname;
  j["os"] = f.os;
  j["arch"] = f.arch;
  j["primary_ip"] = f.primary_ip;
  j["has_systemd"] = f.has_systemd;
  j["port_179_in_use"] = f.port_179_in_use;
  j["existing_install"] = f.existing_install;
  j["existing_running"] = f.existing_running;
  j["checked_at"] = base::time_json(f.checked_at);
}

void to_json(base::Json& j, const Step& s) {
  j = base::Json::object();
  j["name"] = s.name;
  j["status"] = s.status;
  if (!s.output.empty()) j["output"] = s.output;
  j["started_at"] = base::time_json(s.started_at);
  j["finished_at"] = base::time_json(s.finished_at);
}

void to_json(base::Json& j, const Deployment& d) {
  j = base::Json::object();
  j["id"] = d.id;
  j["name"] = d.name;
  j["short_name"] = d.short_name;
  j["location"] = d.location;
  j["host"] = d.host;
  j["port"] = d.port;
  j["user"] = d.user;
  j["key_path"] = d.key_path;
  j["public_key"] = d.public_key;
  if (!d.host_key_fp.empty()) j["host_key_fp"] = d.host_key_fp;
  if (!d.edge_id.empty()) j["edge_id"] = d.edge_id;
  j["secret"] = d.secret;
  if (!d.install_dir.empty()) j["install_dir"] = d.install_dir;
  if (!d.service_name.empty()) j["service_name"] = d.service_name;
  if (d.bgp_port != 0) j["bgp_port"] = d.bgp_port;
  j["status"] = d.status;
  if (!d.error.empty()) j["error"] = d.error;
  if (d.facts) j["facts"] = *d.facts;
  if (!d.steps.empty()) j["steps"] = d.steps;
  j["created_at"] = base::time_json(d.created_at);
  j["updated_at"] = base::time_json(d.updated_at);
}

base::Result<void> decode_json(const base::Json& j, HostFacts& out) {
  return base::ObjectReader(j)
      .field("hostname", out.hostname)
      .field("os", out.os)
      .field("arch", out.arch)
      .field("primary_ip", out.primary_ip)
      .field("has_systemd", out.has_systemd)
      .field("port_179_in_use", out.port_179_in_use)
      .field("existing_install", out.existing_install)
      .field("existing_running", out.existing_running)
      .field("checked_at", out.checked_at)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, Step& out) {
  return base::ObjectReader(j)
      .field("name", out.name)
      .field("status", out.status)
      .field("output", out.output)
      .field("started_at", out.started_at)
      .field("finished_at", out.finished_at)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, Deployment& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("name", out.name)
      .field("short_name", out.short_name)
      .field("location", out.location)
      .field("host", out.host)
      .field("port", out.port)
      .field("user", out.user)
      .field("key_path", out.key_path)
      .field("public_key", out.public_key)
      .field("host_key_fp", out.host_key_fp)
      .field("edge_id", out.edge_id)
      .field("secret", out.secret)
      .field("install_dir", out.install_dir)
      .field("service_name", out.service_name)
      .field("bgp_port", out.bgp_port)
      .field("status", out.status)
      .field("error", out.error)
      .field("facts", out.facts)
      .field("steps", out.steps)
      .field("created_at", out.created_at)
      .field("updated_at", out.updated_at)
      .finish();
}

}  // namespace cvbgp::deploy
