// GET /update/binary: the central's executable for the edges' self-update,
// public (an edge fetches it with no credential of the central's).
#pragma once

#include <string>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "crypto/file_digest.hpp"

namespace cvbgp::api::downloads {

class DownloadRoutes {
 public:
  struct Deps {
    std::string binary_file;       // the executable served
    crypto::FileDigests& digests;  // of `binary_file`, shared with the update route
  };
  // The first hash of a changed file runs on the slow pool.
  DownloadRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), d_(std::move(deps)) {}
  DownloadRoutes(const DownloadRoutes&) = delete;
  DownloadRoutes& operator=(const DownloadRoutes&) = delete;

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

  // The digests the download shares with the edges' update route.
  crypto::FileDigests& digests() { return d_.digests; }

 private:
  const AreaContext& ctx_;
  Deps d_;
};

}  // namespace cvbgp::api::downloads
