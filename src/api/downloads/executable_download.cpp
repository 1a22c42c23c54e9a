#include "api/downloads/executable_download.hpp"

#include <optional>

namespace cvbgp::api::downloads {

namespace {

// The file answer with its digest; nothing when the file cannot be hashed.
std::optional<http::Response> executable_with_digest(const std::string& path, crypto::FileDigests& digests) {
  auto digest = digests.sha256_hex(path);
  if (!digest) return std::nullopt;
  http::Response r = http::file(path);
  if (r.file.empty()) return std::nullopt;
  r.set_header("X-Checksum-SHA256", *digest);
  return r;
}

}  // namespace

http::Response adoption_executable(const std::string& path, crypto::FileDigests& digests) {
  auto r = executable_with_digest(path, digests);
  if (!r) return http::file({});  // the static-file serving's not-found answer
  return std::move(*r);
}

http::Response update_executable(const std::string& path, crypto::FileDigests& digests) {
  auto r = executable_with_digest(path, digests);
  if (!r) return http::error(http::Status::internal_server_error, "cannot read binary");
  r->set_header("Content-Type", "application/octet-stream");
  return std::move(*r);
}

}  // namespace cvbgp::api::downloads
