// What the central instance does to an edge from afar: read and replace its
// configuration file, restart it, bounce its session with the central route
// reflector and replace its executable. The new configuration and executable
// take effect when the service manager starts the process again.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/worker_pool.hpp"
#include "edge/server.hpp"
#include "http/client.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace cvbgp::edge::api {

struct RemoteAdminOptions {
  // The file the daemon was started with; empty when unknown, then the
  // candidates are tried.
  std::string config_path;
  std::vector<std::string> config_candidates{"/opt/cv-bgp/config.yaml", "/opt/cv-bgp-edge/config.yaml"};
  // The running executable; the default reads /proc/self/exe.
  std::function<base::Result<std::string>()> executable_path;
  // Downloads of a new executable; the default is a CurlClient.
  std::shared_ptr<http::HttpClient> client;
  // Runs the self-update, which may take minutes; null: the API's own pool.
  base::WorkerPool* download_pool = nullptr;
  // Ends the process with status 0 some 500 ms after the answer; the default
  // does exactly that, tests record the call.
  std::function<void()> end_process;
};

class RemoteAdminRoutes {
 public:
  RemoteAdminRoutes(Server& edge, base::WorkerPool& pool, RemoteAdminOptions options);
  RemoteAdminRoutes(const RemoteAdminRoutes&) = delete;
  RemoteAdminRoutes& operator=(const RemoteAdminRoutes&) = delete;

  // GET/POST /config, POST /restart, /relink-central and /update.
  void add_to(http::Group& api);

  // The file GET /config reads and the one a push replaces.
  std::string read_path() const;
  std::string push_path() const;

 private:
  http::Response handle_get_config(http::Request& req);
  http::Response handle_push_config(http::Request& req);
  http::Response handle_restart(http::Request& req);
  http::Response handle_relink(http::Request& req);
  http::Response handle_update(http::Request& req);  // self_update.cpp

  Server& edge_;
  base::WorkerPool& pool_;
  RemoteAdminOptions options_;
  std::mutex push_mu_;    // one .tmp at a time; "<exe>.new" is update::install_mutex()'s
};

// Waits 500 ms on a thread of its own, then ends the process with status 0.
// Log lines are written unbuffered, so nothing is lost.
void end_process_soon();

}  // namespace cvbgp::edge::api
