// The self-updater of both modes, built from the "update" section.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "base/worker_pool.hpp"
#include "config/config.hpp"
#include "update/self_updater.hpp"

namespace cvbgp::cmd {

// The release key: update.public_key (PEM text or a PEM file's path), else
// the one built in; empty without either. A file that cannot be read gives
// an error.
base::Result<std::string> release_key_pem(const config::UpdateConfig& cfg);

// Built in every mode; its loop runs only when `cfg.enabled` (started by the caller).
std::shared_ptr<update::SelfUpdater> build_updater(const config::UpdateConfig& cfg,
                                                   boost::asio::any_io_executor executor, base::WorkerPool& pool);

}  // namespace cvbgp::cmd
