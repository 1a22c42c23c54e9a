// The daemon's configuration file and service, as the system administration
// and status routes show them: set by the central start-up before the
// listener starts, read without a lock afterwards.
#pragma once

#include <string>

namespace cvbgp::api::sysadmin {

struct SystemSettings {
  std::string config_path;               // the configuration file in use; empty: unknown
  std::string service_name = "cv-bgp";   // the service manager's name of the daemon
};

}  // namespace cvbgp::api::sysadmin
