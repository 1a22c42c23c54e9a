// The self-updater's settings, from the configuration's "update" section.
#pragma once

#include <chrono>
#include <string>

#include "base/duration.hpp"

namespace cvbgp::update {

struct Options {
  bool enabled = false;      // the timed loop runs
  std::string channel_url;   // https, without a trailing "/"
  std::string binary_path;   // empty: the running executable
  std::string service_name = "cv-bgp";
  base::Duration interval = std::chrono::minutes(5);
  std::string ca_file;         // empty: the system's CAs vouch for the channel
  std::string public_key_pem;  // Ed25519; empty: builds are not signature-checked
};

}  // namespace cvbgp::update
