/*
 * Polls a release channel over https and replaces the daemon's executable when the channel's
 * version differs from the running one. Timed and manual checks follow one path: read the version
 * text, compare, download, verify and swap through swap_executable, then restart. Both hold
 * busy_mu_ for the whole run, so two runs never overlap; once constructed, status_ is touched only
 * under mu_. The executor carries timers, while blocking work runs on the pool or, for check_now,
 * on the caller's thread. run and check_now take weak or shared references to the object itself,
 * so a shared_ptr must own it.
 */
#include "update/self_updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include <boost/asio/post.hpp>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/ticker.hpp"
#include "update/own_process.hpp"
#include "update/service_restart.hpp"

namespace cvbgp::update {

namespace {

// The first timed check waits this long, plus a jitter, after the start.
constexpr auto kFirstCheckDelay = std::chrono::seconds(60);
// Covers each whole request, the body included.
constexpr auto kChannelTimeout = std::chrono::seconds(60);
// Texts read from the channel are cut here.
constexpr std::size_t kChannelTextBytes = 4096;

// Strips one suffix at most: "1.4.0-dirty-dirty" becomes "1.4.0-dirty". The result points into the
// caller's text.
std::string_view updater_without_dirty(std::string_view v) {
  constexpr std::string_view kDirty = "-dirty";
  if (v.ends_with(kDirty)) v.remove_suffix(kDirty.size());
  return v;
}

std::string updater_errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The whole staged file, mapped read-only, for a signature over all of it.
class UpdaterMappedFile {
 public:
  // A failed step leaves its reason in error_ and data_ null; a descriptor already open stays in
  // fd_ for the destructor to close.
  explicit UpdaterMappedFile(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the path's last component is a symlink.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) {
      error_ = updater_errno_text(errno);
      return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      error_ = updater_errno_text(errno);
      return;
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file ends here without an error and without a
    // mapping.
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) {
      error_ = updater_errno_text(errno);
      size_ = 0;
      return;
    }
    data_ = p;
  }
  ~UpdaterMappedFile() {
    if (data_) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would unmap and close the same mapping and descriptor a second time.
  UpdaterMappedFile(const UpdaterMappedFile&) = delete;
  UpdaterMappedFile& operator=(const UpdaterMappedFile&) = delete;

  const std::string& error() const { return error_; }
  // Valid only while this object lives. A failed open and an empty file both give an empty view,
  // so ask error() first.
  std::string_view bytes() const { return data_ ? std::string_view(static_cast<const char*>(data_), size_) : ""; }

 private:
  int fd_ = -1;
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::string error_;
};

}  // namespace

bool same_build(std::string_view running, std::string_view channel) {
  return updater_without_dirty(running) == updater_without_dirty(channel);
}

base::Duration uniform_jitter(base::Duration interval) {
  // The distribution below needs its upper bound to be no less than its lower one, which an
  // interval of zero or less would break.
  if (interval <= base::Duration::zero()) return base::Duration::zero();
  // One generator per thread, seeded on that thread's first draw, so no lock is needed.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  // Both bounds are inclusive, hence the -1: an interval of 10 ticks draws 0 to 9.
  std::uniform_int_distribution<base::Duration::rep> draw(0, interval.count() - 1);
  return base::Duration(draw(gen));
}

SelfUpdater::SelfUpdater(Options opts, std::string version, std::shared_ptr<http::HttpClient> client,
                         boost::asio::any_io_executor executor, base::WorkerPool& pool, UpdaterEnvironment env)
    : opts_(std::move(opts)),
      version_(std::move(version)),
      client_(std::move(client)),
      executor_(std::move(executor)),
      pool_(pool),
      env_(std::move(env)) {
  // Filled in once here, so the calls further down need no check; calling an empty std::function
  // would throw.
  if (!env_.own_path) env_.own_path = running_executable_path;
  if (!env_.start_restart) env_.start_restart = start_service_restart;
  if (!env_.reexec) env_.reexec = replace_process_image;
  if (!env_.jitter) env_.jitter = uniform_jitter;
  if (!env_.clock) env_.clock = &base::Clock::real();
  // A key that cannot be parsed does not make construction fail; its error text is kept for
  // download_and_install to report.
  if (!opts_.public_key_pem.empty()) {
    auto key = crypto::Ed25519PublicKey::from_pem(opts_.public_key_pem);
    if (key)
      key_ = std::move(*key);
    else
      key_error_ = key.error().message();
  }
  // No lock yet: no other thread can know the object before the constructor returns.
  status_.enabled = opts_.enabled;
  status_.channel_url = opts_.channel_url;
  // Whole seconds, cut off rather than rounded: 1500 ms is reported as 1.
  status_.interval_seconds = std::chrono::duration_cast<std::chrono::seconds>(opts_.interval).count();
  status_.running_version = version_;
}

// The jitter is drawn once and added to the first delay only, which shifts the series and spreads
// daemons started together. With an interval of one hour and uniform_jitter, the first check falls
// between 60 s and just under 61 minutes.
void SelfUpdater::run(const base::Context& ctx) {
  const auto jitter = env_.jitter(opts_.interval);
  base::log::info("Auto-update enabled", {{"channel", opts_.channel_url},
                                          {"interval", opts_.interval},
                                          {"jitter", jitter},
                                          {"running", version_}});
  // The loop holds only a weak reference, so it does not keep the updater alive; the captured this
  // is used only after the lock has succeeded.
  std::weak_ptr<SelfUpdater> weak = weak_from_this();
  base::run_every(
      executor_, ctx, {.interval = opts_.interval, .first_delay = kFirstCheckDelay + jitter, .run_at_once = true},
      [weak, ctx, this] {
        auto self = weak.lock();
        if (!self) return;
        // A check blocks on the network, so it leaves the executor's thread. The shared pointer in
        // the task keeps the updater until the check has ended.
        pool_.post([self, ctx] { self->check(ctx); });
      },
      *env_.clock);
}

Status SelfUpdater::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

// Every recorded outcome passes here and replaces the previous one: a null error clears
// last_error, and an empty channel_version clears the version seen before. Failed checks count in
// checks too.
void SelfUpdater::record_check(std::string channel_version, const base::Error* error) {
  std::lock_guard lock(mu_);
  status_.last_check = env_.clock->wall();
  ++status_.checks;
  status_.channel_version = std::move(channel_version);
  status_.last_error = error ? error->message() : std::string();
}

base::Result<std::string> SelfUpdater::fetch_string(const base::Context& ctx, const std::string& url) {
  std::string kept;
  http::ClientRequest get;
  get.url = url;
  get.timeout = kChannelTimeout;
  get.max_response_bytes = 64 * 1024;  // only refusals are kept whole
  get.ca_file = opts_.ca_file;
  get.body_sink = [&kept](std::string_view piece) {
    // The cut falls inside a piece when need be: with 4000 bytes kept, a piece of 500 adds only
    // its first 96. Later pieces are dropped without an error.
    if (kept.size() < kChannelTextBytes) kept.append(piece.substr(0, kChannelTextBytes - kept.size()));
    return true;
  };
  auto answer = client_->send(ctx, get);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 200) return base::fail("{} returned status {}", url, answer->status);
  return kept;
}

// Both kinds of check call this before anything else is fetched, so the https test also covers the
// binary, checksum and signature, whose addresses start with the same channel_url. The test is
// case-sensitive.
base::Result<std::string> SelfUpdater::fetch_channel_version(const base::Context& ctx) {
  // Certificates vouch for what is installed: never a plain-text channel.
  if (!opts_.channel_url.starts_with("https://")) return base::fail("update channel must use https");
  auto text = fetch_string(ctx, opts_.channel_url + std::string(kChannelVersionPath));
  if (!text) return text;
  // Untrimmed, the newline ending a version.txt would make equal versions differ and set off an
  // install at each check.
  return std::string(base::trim_space(*text));
}

void SelfUpdater::check(const base::Context& ctx) {
  // Waiting would tie up a pool thread for as long as the other run lasts, so a timed check gives
  // up its turn instead.
  std::unique_lock busy(busy_mu_, std::try_to_lock);
  if (!busy.owns_lock()) {
    base::log::debug("Update check skipped; a manual update is in progress");
    return;
  }
  auto remote = fetch_channel_version(ctx);
  if (!remote) {
    base::log::debug("Update check failed", {{"error", remote.error()}});
    record_check({}, &remote.error());
    return;
  }
  // An empty text differs from a real version, so without this test it would start an install.
  if (remote->empty()) {
    base::Error empty("channel version.txt is empty");
    record_check({}, &empty);
    return;
  }
  if (same_build(version_, *remote)) {
    record_check(*remote, nullptr);
    return;
  }
  base::log::info("New cv-bgp build on channel", {{"current", version_}, {"remote", *remote}});
  if (auto installed = download_and_install(ctx); !installed) {
    base::log::error("Update failed; keeping current build", {{"error", installed.error()}});
    record_check(*remote, &installed.error());
    return;
  }
  // Recorded before the restart, which may end this process. busy_mu_ stays held until restart()
  // returns.
  record_check(*remote, nullptr);
  base::log::info("Update installed, restarting", {{"version", *remote}});
  restart();
}

std::expected<ManualResult, CheckError> SelfUpdater::check_now(const base::Context& ctx) {
  // Waits its turn, unlike the timed check, because a caller expects an answer.
  std::unique_lock busy(busy_mu_);
  // The order matters: record_check gets a copy of the version and a pointer to the error before
  // both are moved into the answer.
  auto refused = [this](base::Error error, std::string channel) {
    record_check(channel, &error);
    return std::unexpected(
        CheckError{.error = std::move(error), .running_version = version_, .channel_version = std::move(channel)});
  };
  auto remote = fetch_channel_version(ctx);
  if (!remote) return refused(remote.error().wrap("reading channel version"), {});
  if (remote->empty()) return refused(base::Error("channel version.txt is empty"), {});
  ManualResult result{.running_version = version_, .channel_version = *remote};
  if (same_build(version_, *remote)) {
    record_check(*remote, nullptr);
    result.up_to_date = true;
    return result;
  }
  base::log::info("Manual update: new build on channel", {{"current", version_}, {"remote", *remote}});
  if (auto installed = download_and_install(ctx); !installed)
    return refused(installed.error().wrapf("installing {}", *remote), *remote);
  record_check(*remote, nullptr);
  base::log::info("Manual update installed, restarting shortly", {{"version", *remote}});

  // On a task of its own, so that the answer reaches the caller first; the
  // run lock is free again by then.
  auto timer = std::shared_ptr<base::Timer>(env_.clock->make_timer(executor_));
  // The posted task and the timer's handler carry both pointers, since this call returns before
  // the delay is over; the timer would otherwise be destroyed on return.
  auto self = shared_from_this();
  boost::asio::post(executor_, [timer, self] {
    timer->start(self->env_.clock->after(self->env_.manual_restart_delay), [timer, self](boost::system::error_code ec) {
      // The wait was cut short: the new build stays installed, but no restart follows.
      if (ec) return;
      self->pool_.post([self] { self->restart(); });
    });
  });
  // A successful answer has exactly one flag set: up_to_date in the early return above,
  // update_applied here.
  result.update_applied = true;
  return result;
}

// A configured path is used as it stands; otherwise own_path is asked anew on each call.
base::Result<std::string> SelfUpdater::target_path() const {
  if (!opts_.binary_path.empty()) return opts_.binary_path;
  auto own = env_.own_path();
  if (!own) return std::unexpected(own.error().wrap("resolving own binary path"));
  return own;
}

base::Result<void> SelfUpdater::download_and_install(const base::Context& ctx) {
  // Tested first, so that a reported key error costs no download.
  if (!key_error_.empty()) return base::fail("release public key unusable: {}", key_error_);
  auto target = target_path();
  if (!target) return std::unexpected(target.error());
  // Used only in the message for a failed create; verify receives the staged path as a parameter.
  const std::string staged_name = *target + ".new";

  auto fetch = [&](const PieceSink& sink) -> base::Result<std::string> {
    http::ClientRequest get;
    get.url = opts_.channel_url + std::string(kChannelBinaryPath);
    get.timeout = kChannelTimeout;
    get.max_response_bytes = 64 * 1024;  // only the bodies of refusals are kept
    get.ca_file = opts_.ca_file;
    get.body_sink = sink;
    auto answer = client_->send(ctx, get);
    if (!answer) return std::unexpected(answer.error().wrap("downloading binary"));
    if (answer->status != 200) return base::fail("binary download returned {}", answer->status);
    // No digest comes with this source, in line with require_source_digest = false; the checksum
    // is fetched separately during verify.
    return std::string();
  };
  SwapPlan plan{.executable = *target,
                .require_source_digest = false,
                .max_bytes = env_.max_download_bytes,
                .keep_previous = true};
  // The first failure ends the sequence. The order matters because sanity_check runs the staged
  // file: by then its checksum has matched and, with a key loaded, its signature has been
  // verified.
  plan.verify = [&](const std::string& staged, std::uint64_t bytes, const std::string& sha256) -> base::Result<void> {
    if (auto r = verify_checksum(ctx, sha256); !r) return r;
    if (auto r = verify_signature(ctx, staged); !r) return r;
    return sanity_check(staged, bytes);
  };

  // Taken after busy_mu_ and held through the download, the checks and the swap.
  std::lock_guard install(install_mutex());
  auto swapped = swap_executable(plan, fetch);
  if (!swapped) {
    const SwapFailure& f = swapped.error();
    using Stage = SwapFailure::Stage;
    // Fetch and verify errors already carry their own wording; the other stages get a prefix
    // saying what was being done.
    switch (f.stage) {
      case Stage::fetch:
      case Stage::verify: return std::unexpected(f.error);
      case Stage::create: return base::fail("creating {}: {}", staged_name, f.cause);
      case Stage::too_large: return base::fail("downloaded file too large");
      case Stage::rename: return base::fail("swapping binary: {}", f.cause);
      default: return base::fail("writing update: {}", f.cause);
    }
  }
  ::chmod(target->c_str(), 0755);
  return {};
}

base::Result<void> SelfUpdater::verify_checksum(const base::Context& ctx, const std::string& digest) {
  auto text = fetch_string(ctx, opts_.channel_url + std::string(kChannelChecksumPath));
  if (!text) return std::unexpected(text.error().wrap("fetching checksum"));
  std::string_view rest = base::trim_space(*text);
  if (rest.empty()) return base::fail("empty checksum file on channel");
  // Only the first field counts, so "ab12  cv-bgp-linux-amd64" yields "ab12". Without any
  // whitespace, find_first_of returns npos and substr takes the whole text.
  std::string_view field = rest.substr(0, rest.find_first_of(" \t\r\n\v\f"));
  // Case is ignored because hex digits may be written either way.
  if (!base::iequals(field, digest)) return base::fail("checksum mismatch: channel {}, downloaded {}", field, digest);
  return {};
}

base::Result<void> SelfUpdater::verify_signature(const base::Context& ctx, const std::string& staged) {
  // Without a loaded key the signature is not even fetched, and the install rests on the other
  // checks.
  if (!key_) return {};
  auto sig = fetch_string(ctx, opts_.channel_url + std::string(kChannelSignaturePath));
  if (!sig) return std::unexpected(sig.error().wrap("fetching signature"));
  UpdaterMappedFile file(staged);
  if (!file.error().empty()) return base::fail("reading {}: {}", staged, file.error());
  if (!key_->verify(file.bytes(), *sig)) return base::fail("signature check failed");
  return {};
}

base::Result<void> SelfUpdater::sanity_check(const std::string& staged, std::uint64_t bytes) {
  // The bound itself passes: 999,999 bytes are refused, 1,000,000 are not.
  if (bytes < kMinBuildBytes) return base::fail("downloaded file suspiciously small ({} bytes)", bytes);
  int fd = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::fail("open {}: {}", staged, updater_errno_text(errno));
  char magic[4] = {};
  ssize_t got = ::pread(fd, magic, sizeof magic, 0);
  ::close(fd);
  // A read error (-1) or a short read fails on the first test, before the bytes are looked at.
  if (got != 4 || magic[0] != 0x7f || magic[1] != 'E' || magic[2] != 'L' || magic[3] != 'F')
    return base::fail("downloaded file is not an ELF binary");
  // An ELF header does not show that the file runs on this machine, as one built for another
  // processor has it too. Running it before the swap does, within self_test_limit.
  auto ran = run_version(staged, env_.self_test_limit);
  if (!ran.outcome)
    return base::fail("new binary failed -version self-test: {} ({})", ran.outcome.error(), base::trim_space(ran.output));
  return {};
}

void SelfUpdater::restart() {
  auto started = env_.start_restart(opts_.service_name);
  // Success means only that the restart was started, not that it has finished.
  if (started) return;
  base::log::warn("systemctl restart failed; re-exec'ing new binary", {{"error", started.error()}});
  auto target = target_path();
  base::Error failure = target ? env_.reexec(*target) : target.error();
  // reexec returns only on failure, so reaching this line means the old image is still running.
  base::log::error("Re-exec failed; new build takes over on next restart", {{"error", failure}});
}

}  // namespace cvbgp::update
