// System administration below /api/system: the configuration file read and
// replaced, the restart through the service manager, the manual update check.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "api/system/config_replace.hpp"
#include "api/system/system_settings.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::update {
class Updater;
}

namespace cvbgp::api::sysadmin {

class SystemRoutes {
 public:
  struct Deps {
    const SystemSettings& settings;  // outlives the routes
    // The self-updater of POST /system/update; null: none on this daemon.
    // Set by the start-up before the listener starts.
    const std::shared_ptr<update::Updater>& updater;
    boost::asio::any_io_executor executor;  // the restart's delay
    // `admin.router_write_keys`: who may replace the configuration text.
    const std::vector<std::string>& write_keys;
  };
  // Reads run on the quick pool; the save, the update check and the restart's start on the slow pool.
  SystemRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), deps_(std::move(deps)) {}
  SystemRoutes(const SystemRoutes&) = delete;
  SystemRoutes& operator=(const SystemRoutes&) = delete;

  // Registers the four routes in the API group; `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  http::Response handle_get_system_config(http::Request& req);
  http::Response handle_save_system_config(http::Request& req);
  http::Response handle_system_restart(http::Request& req);
  http::Response handle_system_update(http::Request& req);

  const AreaContext& ctx_;
  Deps deps_;
  ConfigReplacer replacer_;
};

}  // namespace cvbgp::api::sysadmin
