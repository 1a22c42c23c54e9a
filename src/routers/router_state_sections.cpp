#include "routers/router_state_sections.hpp"

#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "store/router.hpp"

namespace cvbgp::routers {

std::unique_ptr<store::StateSection> routers_state_section(RouterStore& routers) {
  return std::make_unique<store::ListSection<store::Router>>(
      "routers", [&routers]() -> base::Result<std::vector<store::Router>> { return routers.export_section(); },
      [&routers](std::vector<store::Router> records) {
        routers.import(records);
        base::log::info("Routers restored", {{"routers", records.size()}});
      });
}

std::unique_ptr<store::StateSection> router_bgp_state_section(RouterBGPStore& intents) {
  // A text that does not decode is kept for the file until an intent changes.
  return std::make_unique<store::RawSection>(
      "router_bgp", store::RawSection::Hooks{.export_json = [&intents] { return intents.export_section(); },
                                             .import_json =
                                                 [&intents](std::string_view raw) {
                                                   if (auto n = intents.load(raw); n > 0)
                                                     base::log::info("Router BGP intents restored", {{"routers", n}});
                                                 },
                                             .load_failed = [&intents] { return intents.load_failed(); }});
}

}  // namespace cvbgp::routers
