/*
 * Assembles the JSON object a page template renders from, in layers: title, signed-in user,
 * version and ASN first, the page's own keys last so that they win.
 */
#include "api/console/page_data.hpp"

#include "api/auth/session_user.hpp"

namespace cvbgp::api::console {

base::Json page_data(const http::Request& req, std::string_view title, const PageFrame& frame,
                     const base::Json& page_keys) {
  base::Json data = base::Json::object();
  data["title"] = std::string(title);
  // Without a session user in the request the "user" key is absent, not null.
  if (const auto* user = req.value<SessionUser>(std::string(kUserKey)))
    data["user"] = {{"ID", user->id}, {"Username", user->username}, {"Role", user->role}};
  data["version"] = frame.version;
  data["asn"] = frame.asn;
  if (frame.asn != 0) data["sidebarAS"] = "AS" + std::to_string(frame.asn);
  if (page_keys.is_object())
    for (auto it = page_keys.begin(); it != page_keys.end(); ++it) data[it.key()] = it.value();
  return data;
}

}  // namespace cvbgp::api::console
