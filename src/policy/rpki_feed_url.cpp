#include "policy/rpki_feed_url.hpp"

#include <cstdlib>

namespace cvbgp::policy {

std::string rpki_feed_address(std::string_view configured) {
  // A whole "${NAME}" left by the loader names a variable that is not set:
  // fetching the reference text itself would only fail.
  bool unresolved = configured.size() >= 4 && configured.starts_with("${") && configured.ends_with('}');
  if (!configured.empty() && !unresolved) return std::string(configured);
  const char* env = std::getenv(std::string(kRpkiFeedEnv).c_str());
  if (env != nullptr && *env != '\0') return env;
  return std::string(kDefaultRpkiFeed);
}

std::string rpki_feed_url(std::string_view address) {
  if (address.empty()) return {};
  if (address.ends_with('/')) address.remove_suffix(1);
  bool as_is = (address.size() >= 5 && (address.ends_with(".json") || address.ends_with("/json"))) ||
               address.find("/api/") != std::string_view::npos;
  std::string url(address);
  if (!as_is) url += "/api/v1/origins";
  return url;
}

}  // namespace cvbgp::policy
