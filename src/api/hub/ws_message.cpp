/*
 * Builds a live-stream event stamped with the current time and turns it into the JSON object that
 * is sent.
 */
#include "api/hub/ws_message.hpp"

namespace cvbgp::api {

WSMessage WSMessage::now(std::string type, base::Json data) {
  return WSMessage{std::move(type), std::move(data), base::now()};
}

base::Json WSMessage::to_json() const {
  base::Json j = base::Json::object();
  j["type"] = type;
  j["data"] = data;
  j["time"] = base::time_json(time);
  return j;
}

}  // namespace cvbgp::api
