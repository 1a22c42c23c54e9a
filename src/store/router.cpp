#include "store/router.hpp"

namespace cvbgp::store {

void to_json(base::Json& j, const Router& r) {
  j = base::Json::object();
  auto optional_text = [&](const char* key, const std::string& value) {
    if (!value.empty()) j[key] = value;
  };
  j["id"] = r.id;
  j["name"] = r.name;
  j["host"] = r.host;
  j["port"] = r.port;
  j["platform"] = r.platform;
  optional_text("model", r.model);
  optional_text("serial", r.serial);
  optional_text("source", r.source);
  optional_text("version", r.version);
  optional_text("hostname", r.hostname);
  optional_text("edge_id", r.edge_id);
  optional_text("edge_name", r.edge_name);
  optional_text("location", r.location);
  j["role"] = r.role;
  optional_text("snmp_community", r.snmp_community);
  optional_text("key_path", r.key_path);
  optional_text("public_key", r.public_key);
  j["ssh_user"] = r.ssh_user;
  optional_text("host_key_fp", r.host_key_fp);
  optional_text("inner_wan_port", r.inner_wan_port);
  j["is_onboarded"] = r.is_onboarded;
  j["last_seen"] = base::time_json(r.last_seen);
  j["created_at"] = base::time_json(r.created_at);
  j["updated_at"] = base::time_json(r.updated_at);
}

base::Result<void> decode_json(const base::Json& j, Router& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("name", out.name)
      .field("host", out.host)
      .field("port", out.port)
      .field("platform", out.platform)
      .field("model", out.model)
      .field("serial", out.serial)
      .field("source", out.source)
      .field("version", out.version)
      .field("hostname", out.hostname)
      .field("edge_id", out.edge_id)
      .field("edge_name", out.edge_name)
      .field("location", out.location)
      .field("role", out.role)
      .field("snmp_community", out.snmp_community)
      .field("key_path", out.key_path)
      .field("public_key", out.public_key)
      .field("ssh_user", out.ssh_user)
      .field("host_key_fp", out.host_key_fp)
      .field("inner_wan_port", out.inner_wan_port)
      .field("is_onboarded", out.is_onboarded)
      .field("last_seen", out.last_seen)
      .field("created_at", out.created_at)
      .field("updated_at", out.updated_at)
      .finish();
}

}  // namespace cvbgp::store
