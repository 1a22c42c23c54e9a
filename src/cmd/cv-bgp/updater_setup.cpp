#include "cmd/cv-bgp/updater_setup.hpp"

#include <fstream>
#include <iterator>

#include "base/log.hpp"
#include "cmd/cv-bgp/build_info.hpp"
#include "http/client.hpp"

namespace cvbgp::cmd {

base::Result<std::string> release_key_pem(const config::UpdateConfig& cfg) {
  if (cfg.public_key.empty()) return std::string(release_public_key());
  if (cfg.public_key.find("-----BEGIN") != std::string::npos) return cfg.public_key;
  std::ifstream in(cfg.public_key, std::ios::binary);
  if (!in) return base::fail("reading update.public_key {}: cannot open the file", cfg.public_key);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::shared_ptr<update::SelfUpdater> build_updater(const config::UpdateConfig& cfg,
                                                   boost::asio::any_io_executor executor, base::WorkerPool& pool) {
  update::Options opts{.enabled = cfg.enabled,
                       .channel_url = cfg.channel_url,
                       .binary_path = cfg.binary_path,
                       .service_name = cfg.service_name,
                       .interval = cfg.interval,
                       .ca_file = cfg.ca_file};
  auto key = release_key_pem(cfg);
  if (key) {
    opts.public_key_pem = *key;
  } else {
    // Never installs unchecked what was meant to be signed.
    opts.public_key_pem = "unreadable";
    log::error("Release public key unusable; updates are refused", {{"error", key.error()}});
  }
  auto updater = std::make_shared<update::SelfUpdater>(std::move(opts), std::string(version()),
                                                       std::make_shared<http::CurlClient>(), std::move(executor), pool);
  if (cfg.enabled && !cfg.channel_url.starts_with("https://"))
    log::warn("Update channel refused", {{"channel", cfg.channel_url}, {"error", "update channel must use https"}});
  if (cfg.enabled && !updater->has_release_key())
    log::warn("No release public key: only the https channel and its checksum vouch for new builds");
  return updater;
}

}  // namespace cvbgp::cmd
