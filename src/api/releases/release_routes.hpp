// The field tool's releases: listing, upload and delete for operators
// (/api/deployer-releases), and the public feed and downloads that the tool
// and first installs use (/api/public/deployer). Uploads are spooled to disk
// and moved into place under the store's lock; downloads stream the open
// release file with the digest of exactly those bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "api/area.hpp"
#include "api/releases/release_store.hpp"
#include "api/route_table.hpp"
#include "crypto/file_digest.hpp"
#include "http/response.hpp"

namespace cvbgp::api::releases {

// Largest executable or installer.
inline constexpr std::uint64_t kMaxReleaseFileBytes = 256ull << 20;
// Both files and the form around them.
inline constexpr std::size_t kUploadBodyLimit = 2 * (256u << 20) + (1u << 20);
// A build of hundreds of megabytes over a slow link.
inline constexpr std::chrono::minutes kUploadReadTimeout{10};

class ReleaseRoutes {
 public:
  struct Deps {
    std::string release_dir;
  };

  ReleaseRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), store_(deps.release_dir) {}
  ReleaseRoutes(const ReleaseRoutes&) = delete;
  ReleaseRoutes& operator=(const ReleaseRoutes&) = delete;

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

  ReleaseStore& store() { return store_; }
  crypto::FileDigests& digests() { return digests_; }

 private:
  http::Response handle_list(http::Request& req);
  http::Response handle_upload(http::Request& req);
  http::Response handle_delete(http::Request& req);
  http::Response handle_public_latest(http::Request& req);
  http::Response handle_public_download(http::Request& req);
  http::Response handle_public_installer(http::Request& req);

  const AreaContext& ctx_;
  ReleaseStore store_;
  crypto::FileDigests digests_;  // of the release files, by path
};

}  // namespace cvbgp::api::releases
