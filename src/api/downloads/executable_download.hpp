// The executable as a download: streamed from disk by the HTTP server (never
// read whole into memory), with its SHA-256 in X-Checksum-SHA256 so the
// fetching side can check what it got. Blocking on the first hash of a file:
// call these from a worker pool (the slow pool, as the hash of tens of
// megabytes takes a while).
#pragma once

#include <chrono>
#include <string>

#include "crypto/file_digest.hpp"
#include "http/response.hpp"

namespace cvbgp::api::downloads {

// An answer streams for as long as the download takes; the listener's own
// write time-out (30 s) would cut a slow link short.
inline constexpr std::chrono::minutes kDownloadAnswerDeadline{10};

// For an install (GET /adopt/:token/binary): the static-file answer, its
// content type taken from the file, and 404 "404 page not found" when the
// file is missing or cannot be read.
http::Response adoption_executable(const std::string& path, crypto::FileDigests& digests);

// For a self-update (GET /update/binary): application/octet-stream, and 500
// {"error": "cannot read binary"} when the file is missing or cannot be read.
http::Response update_executable(const std::string& path, crypto::FileDigests& digests);

}  // namespace cvbgp::api::downloads
