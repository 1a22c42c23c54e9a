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
#include <mutex>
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
  // Runs on the complete, closed "<exe>.new" (path, bytes, digest) after the
  // digest checks, in place of the built-in self-test; its error stops the
  // swap as it is. For callers whose checks fetch more (a checksum file).
  std::function<base::Result<void>(const std::string& staged, std::uint64_t bytes, const std::string& sha256)> verify;
  // Hard-link (else copy) the replaced executable to executable + ".previous"
  // just before the rename, replacing an older one.
  bool keep_previous = false;
};

struct Swapped {
  std::uint64_t bytes = 0;
  std::string sha256;
};

struct SwapFailure {
  // Where it failed, for callers that word their own messages.
  enum class Stage { fetch, create, write, too_large, digest, verify, self_test, rename };
  Stage stage = Stage::fetch;
  base::Error error;          // the whole text
  base::Error cause;          // the error below this step's own words
  bool fetch_failed = false;  // the fetch's own error, passed on as it was
  // On "checksum mismatch": the digest that was not met and the download's.
  std::string expected;
  std::string actual;
};

// Every failure leaves the executable as it was and no "<exe>.new" behind.
std::expected<Swapped, SwapFailure> swap_executable(const SwapPlan& plan, const Fetch& fetch);

// How every cv-bgp executable's -version output begins.
inline constexpr std::string_view kVersionLinePrefix = "cv-bgp ";

// What `path -version` wrote on stdout (at most 64 KiB; stderr is dropped)
// and its verdict: an error unless it exits 0 within `limit` (killed then)
// and its output begins with kVersionLinePrefix.
struct VersionRun {
  std::string output;
  base::Result<void> outcome;
};
VersionRun run_version(const std::string& path, std::chrono::milliseconds limit);

// run_version's verdict alone.
base::Result<void> run_version_check(const std::string& path, std::chrono::milliseconds limit);

// Taken by whoever writes "<exe>.new" for the running executable (the
// self-updater, the edge's remote update): two writers would unlink or
// rename each other's half-written file.
std::mutex& install_mutex();

}  // namespace cvbgp::update
