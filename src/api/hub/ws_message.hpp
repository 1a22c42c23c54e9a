// One event of the live stream, sent as one JSON text frame:
// {"type": "peer.created", "data": ..., "time": "<RFC 3339>"}.
#pragma once

#include <string>

#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::api {

struct WSMessage {
  std::string type;  // a dotted lower-case word pair
  base::Json data;   // a record, an object with named keys, or null
  base::Time time;   // when the writer made the event

  // An event made now.
  static WSMessage now(std::string type, base::Json data = nullptr);
  base::Json to_json() const;
};

}  // namespace cvbgp::api
