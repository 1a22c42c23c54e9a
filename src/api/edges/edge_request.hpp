// The body of an edge create or update request.
#pragma once

#include <string>

#include "base/json.hpp"

namespace cvbgp::api {

struct CreateEdgeRequest {
  std::string name;
  std::string short_name;
  std::string location;
  std::string description;
  std::string peer_ip;
  std::string public_ipv6;
  std::string fabric_id;
  std::string backbone_ip;
  std::string api_url;
  std::string api_secret;
};

// Required fields present, short_name a plain name, addresses valid, api_url an http or https address.
base::Result<void> decode_json(const base::Json& j, CreateEdgeRequest& r);

}  // namespace cvbgp::api
