// What the system administration routes read of the admin server: set by the
// central start-up before the listener starts, read without a lock afterwards.
#pragma once

#include <memory>
#include <string>

namespace cvbgp::update {
class Updater;
}

namespace cvbgp::api::sysadmin {

struct SystemSettings {
  std::string config_path;               // the configuration file in use; empty: unknown
  std::string service_name = "cv-bgp";   // the service manager's name of the daemon
  std::shared_ptr<update::Updater> updater;  // null: no self-updater on this daemon
};

}  // namespace cvbgp::api::sysadmin
