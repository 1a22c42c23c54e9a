// The self-updater: keeps the daemon at the build published on its release
// channel. A timed loop (when enabled) and manual checks read the channel's
// version; when it differs from the running one (either way) the channel's
// executable is downloaded beside ours, checked (checksum, signature when a
// release key is set, size, file type, a -version run), put in place with
// the previous build kept, and the service restarted.
//
// Locks: the run lock (one check or install at a time, held across the whole
// install), then the status lock; never the reverse. Installs also take
// install_mutex(), shared with the edge's remote update.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "base/clock.hpp"
#include "base/worker_pool.hpp"
#include "crypto/ed25519_key.hpp"
#include "http/client.hpp"
#include "update/executable_swap.hpp"
#include "update/options.hpp"
#include "update/updater.hpp"

namespace cvbgp::update {

// Channel paths below the channel address.
inline constexpr std::string_view kChannelVersionPath = "/version.txt";
inline constexpr std::string_view kChannelBinaryPath = "/cv-bgp-linux-amd64";
inline constexpr std::string_view kChannelChecksumPath = "/cv-bgp-linux-amd64.sha256";
inline constexpr std::string_view kChannelSignaturePath = "/cv-bgp-linux-amd64.sig";

// Smaller than this is no cv-bgp build.
inline constexpr std::uint64_t kMinBuildBytes = 1'000'000;

// Whether the two versions name one build: one trailing "-dirty" on either
// side is dropped, then they are compared exactly.
bool same_build(std::string_view running, std::string_view channel);

// Uniform in [0, interval).
base::Duration uniform_jitter(base::Duration interval);

// What the updater does outside itself; tests replace each.
struct UpdaterEnvironment {
  base::Clock* clock = &base::Clock::real();
  std::function<base::Result<std::string>()> own_path;  // default: running_executable_path
  // Starts "systemctl restart <unit>" without waiting; default: start_service_restart.
  std::function<base::Result<void>(const std::string& unit)> start_restart;
  // Replaces the process image; returns only on failure. Default: replace_process_image.
  std::function<base::Error(const std::string& executable)> reexec;
  std::function<base::Duration(base::Duration)> jitter;  // default: uniform_jitter
  std::chrono::milliseconds self_test_limit = std::chrono::seconds(10);
  std::chrono::milliseconds manual_restart_delay = std::chrono::milliseconds(1500);
  std::uint64_t max_download_bytes = kMaxExecutableBytes;  // a larger download is stopped
};

class SelfUpdater final : public Updater, public std::enable_shared_from_this<SelfUpdater> {
 public:
  // `executor` runs the timers, `pool` the checks and the restart. A bad
  // release key (`opts.public_key_pem`) makes every install fail, never
  // installs unchecked.
  SelfUpdater(Options opts, std::string version, std::shared_ptr<http::HttpClient> client,
              boost::asio::any_io_executor executor, base::WorkerPool& pool, UpdaterEnvironment env = {});

  // Starts the timed loop: the first check 60 s plus a jitter after now,
  // then one every interval, until `ctx` ends.
  void run(const base::Context& ctx);

  std::expected<ManualResult, CheckError> check_now(const base::Context& ctx) override;
  Status status() const override;

  // One timed check; skipped (nothing recorded) while another check or
  // install holds the run lock.
  void check(const base::Context& ctx);
  // systemctl restart of the service; when that cannot be started, the
  // process image is replaced by the installed executable.
  void restart();

  // A release key was given (usable or not): builds must be signed.
  bool has_release_key() const { return key_.has_value() || !key_error_.empty(); }

 private:
  base::Result<std::string> fetch_string(const base::Context& ctx, const std::string& url);
  base::Result<std::string> fetch_channel_version(const base::Context& ctx);
  base::Result<void> download_and_install(const base::Context& ctx);
  base::Result<void> verify_checksum(const base::Context& ctx, const std::string& digest);
  base::Result<void> verify_signature(const base::Context& ctx, const std::string& staged);
  base::Result<void> sanity_check(const std::string& staged, std::uint64_t bytes);
  base::Result<std::string> target_path() const;
  void record_check(std::string channel_version, const base::Error* error);

  Options opts_;
  std::string version_;
  std::shared_ptr<http::HttpClient> client_;
  boost::asio::any_io_executor executor_;
  base::WorkerPool& pool_;
  UpdaterEnvironment env_;
  std::optional<crypto::Ed25519PublicKey> key_;
  std::string key_error_;  // set when a key was given but unusable

  std::mutex busy_mu_;
  mutable std::mutex mu_;
  Status status_;
};

}  // namespace cvbgp::update
