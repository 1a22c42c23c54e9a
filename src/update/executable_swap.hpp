// Puts a downloaded executable in place of the running one: the download is
// streamed into "<exe>.new" and a digest together, checked against the
// expected digest and the one its source sent, made to print its version
// ("<new> -version"), and only then renamed over the executable.
//
// Nothing here knows how the bytes travel: the caller's fetch streams them.
// Blocks on the download, the disk and the self-test: call it from a worker
// pool, one swap of an executable at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace cvbgp::update {

// Takes the next piece of the download; false stops it (the piece could not
// be kept).
using PieceSink = std::function<bool(std::string_view)>;

// Streams the download into the sink and returns the sha256 its source sent
// with it (a header), empty when none; an error of its own otherwise.
using Fetch = std::function<base::Result<std::string>(const PieceSink&)>;

// No cv-bgp executable comes near this; a larger download is stopped.
inline constexpr std::uint64_t kMaxExecutableBytes = 512ull << 20;

struct SwapPlan {
  std::string executable;       // the file replaced; the download goes to executable + ".new"
  std::string expected_sha256;  // lower-case hex
  // Refuse a download whose source sent no digest of its own.
  bool require_source_digest = true;
  // The download stops, and fails, at the first piece beyond this many bytes.
  std::uint64_t max_bytes = kMaxExecutableBytes;
  std::chrono::milliseconds self_test_limit = std::chrono::seconds(30);
};

struct Swapped {
  std::uint64_t bytes = 0;
  std::string sha256;
};

struct SwapFailure {
  base::Error error;          // the whole text
  bool fetch_failed = false;  // the fetch's own error, passed on as it was
  // On "checksum mismatch": the digest that was not met and the download's.
  std::string expected;
  std::string actual;
};

// Every failure leaves the executable as it was and no "<exe>.new" behind.
std::expected<Swapped, SwapFailure> swap_executable(const SwapPlan& plan, const Fetch& fetch);

// How every cv-bgp executable's -version output begins.
inline constexpr std::string_view kVersionLinePrefix = "cv-bgp ";

// Runs `path -version` directly (no shell); an error unless it exits 0
// within `limit` and its output begins with kVersionLinePrefix.
base::Result<void> run_version_check(const std::string& path, std::chrono::milliseconds limit);

}  // namespace cvbgp::update
