// GET /update/binary: the central's executable for the edges' self-update,
// public (an edge fetches it with no credential of the central's).
#pragma once

#include <string>

#include "api/route_table.hpp"
#include "base/worker_pool.hpp"
#include "crypto/file_digest.hpp"

namespace cvbgp::api::downloads {

class DownloadRoutes {
 public:
  struct Deps {
    std::string binary_file;       // the executable served
    crypto::FileDigests& digests;  // of `binary_file`, shared with the update route
    base::WorkerPool& slow_pool;   // the first hash of a changed file
  };
  explicit DownloadRoutes(Deps deps) : d_(std::move(deps)) {}
  DownloadRoutes(const DownloadRoutes&) = delete;
  DownloadRoutes& operator=(const DownloadRoutes&) = delete;

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  Deps d_;
};

}  // namespace cvbgp::api::downloads
