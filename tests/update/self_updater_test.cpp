// The self-updater against a scripted channel, on a manual clock: what it
// installs, what it refuses (leaving the running file as it was), how it
// restarts, and how timed and manual checks share the run lock.
#include "update/self_updater.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "crypto/digest.hpp"
#include "support/eventually.hpp"
#include "support/fake_release.hpp"
#include "support/manual_clock.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::update {
namespace {

// Runs a SelfUpdater with its surroundings replaced: the HTTP client by planted answers, the clock
// by one the test moves, and the restart functions by recorders. Typically publish() puts a
// consistent build on the channel, the test spoils one answer, calls check_now() for a manual
// check or check() for a timed one, and compares error text, status and files. Waits and jobs use
// an io thread and a pool, so recorded calls are read under a mutex and often awaited with
// eventually(). The executable on disk and the self-test of the fake builds are real.
constexpr std::string_view kChannel = "https://channel.test/stable";

// A missing file reads as an empty string, which differs from each content the tests compare with.
std::string updater_test_slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A channel keyed by address; a path may block until the test lets it go.
class ScriptedChannel final : public http::HttpClient {
 public:
  using Handler = std::function<base::Result<http::ClientResponse>(const http::ClientRequest&)>;

  // Replaces whatever answered at this path before, so a test can call publish() and then spoil a
  // single file of it.
  void serve(std::string_view path, int status, std::string body) {
    std::lock_guard lock(mu_);
    handlers_[std::string(kChannel) + std::string(path)] = [status, body](const http::ClientRequest&) {
      return base::Result<http::ClientResponse>(http::ClientResponse{.status = status, .body = body});
    };
  }
  void on(std::string_view path, Handler h) {
    std::lock_guard lock(mu_);
    handlers_[std::string(kChannel) + std::string(path)] = std::move(h);
  }
  // Counts by full address, whether or not an answer was planted there; a request that ended in
  // 404 counts too.
  std::size_t count(std::string_view path) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::ranges::count(asked_, std::string(kChannel) + std::string(path)));
  }
  std::size_t total() const {
    std::lock_guard lock(mu_);
    return asked_.size();
  }

  base::Result<http::ClientResponse> send(const base::Context&, const http::ClientRequest& request) override {
    // The handler is copied out and called with the lock released. One may block until the test
    // lets it go, and meanwhile the test calls total(), which takes the same lock.
    Handler h;
    {
      std::lock_guard lock(mu_);
      asked_.push_back(request.url);
      if (auto it = handlers_.find(request.url); it != handlers_.end()) h = it->second;
    }
    // An address without a planted answer gives 404, like a file missing from a web server.
    base::Result<http::ClientResponse> out =
        h ? h(request) : base::Result<http::ClientResponse>(http::ClientResponse{.status = 404, .body = "not found"});
    // Acts like a streaming client: with a sink set, a 200 body goes out in pieces of at most 64
    // KiB and comes back empty in the response. Other statuses keep their body and do not touch
    // the sink. A body of 999,999 bytes makes 16 pieces, fifteen of 65,536 bytes and a last one of
    // 16,959.
    if (out && out->status == 200 && request.body_sink) {
      std::string_view rest = out->body;
      while (!rest.empty()) {
        auto piece = rest.substr(0, 64 * 1024);
        rest.remove_prefix(piece.size());
        // A refusing sink ends the request with this error. In the size cap test the updater
        // reports "downloaded file too large" in its place.
        if (!request.body_sink(piece)) return base::fail("GET {}: body sink refused the data", request.url);
      }
      out->body.clear();
    }
    return out;
  }

 private:
  // Guards both containers, since requests arrive on other threads while the test plants answers
  // and reads counts. It is mutable so that the const counters can lock it.
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> asked_;
};

// Holds one running file, one channel and one set of recorders, which several updaters in a test
// may share. Each updater keeps its own status, so check counts start at zero for a new one.
class SelfUpdaterTest : public ::testing::Test {
 protected:
  SelfUpdaterTest() {
    std::ofstream(exe_, std::ios::binary) << old_;
    ::chmod(exe_.c_str(), 0755);
    // The work guard is already in place at this point; without it run() would return at once for
    // lack of work and later timers would find no thread.
    io_thread_ = std::thread([this] { io_.run(); });
  }
  ~SelfUpdaterTest() override {
    // Pending restarts fire (into the recording fake) rather than outlive the clock.
    clock_.advance(std::chrono::seconds(2));
    // Dropping the guard and stopping the context let run() return. The join has to follow,
    // because destroying a std::thread that is still joinable ends the program.
    work_.reset();
    io_.stop();
    io_thread_.join();
  }

  // Fills in just the channel and path a test left empty, so a test may name its own. The
  // environment is built anew for each updater.
  std::shared_ptr<SelfUpdater> make(Options opts = {}, std::string running = "1.8.2") {
    if (opts.channel_url.empty()) opts.channel_url = std::string(kChannel);
    if (opts.binary_path.empty()) opts.binary_path = exe_;
    UpdaterEnvironment env;
    env.clock = &clock_;
    // Fails on purpose: binary_path is set above, and the test program's own file must not become
    // the one that gets replaced.
    env.own_path = [] { return base::Result<std::string>(base::fail("not for tests")); };
    env.start_restart = [this](const std::string& unit) -> base::Result<void> {
      std::lock_guard lock(mu_);
      // Noted before the refusal below, so a test sees which unit was asked for even when the
      // start fails.
      restarts_.push_back(unit);
      if (refuse_restart_) return base::fail("exec: \"systemctl\": not found");
      return {};
    };
    // A successful exec does not return to its caller, so a fake that does return has to report an
    // error.
    env.reexec = [this](const std::string& exe) {
      std::lock_guard lock(mu_);
      reexecs_.push_back(exe);
      return base::Error("exec format error");
    };
    // Fixed, so that the first timed check falls at a known moment.
    env.jitter = [](base::Duration) { return std::chrono::seconds(30); };
    // Copied at this point: changing self_test_limit_ later affects updaters made afterwards, not
    // those that already exist.
    env.self_test_limit = self_test_limit_;
    return std::make_shared<SelfUpdater>(std::move(opts), std::move(running), channel_, io_.get_executor(), pool_,
                                         std::move(env));
  }

  // A new build on the channel with a matching checksum file.
  void publish(const std::string& version, const std::string& bytes) {
    channel_->serve(kChannelVersionPath, 200, version + "\n");
    channel_->serve(kChannelBinaryPath, 200, bytes);
    // Computed from the bytes given, so a build that is meant to be refused for its content still
    // passes the checksum step and reaches the check under test.
    channel_->serve(kChannelChecksumPath, 200, crypto::sha256_hex(bytes) + "  cv-bgp-linux-amd64\n");
  }

  // Looks for ".previous" as well as ".new", because a refused build must not have set the old one
  // aside either.
  void expect_untouched(const std::string& what) {
    EXPECT_EQ(updater_test_slurp(exe_), old_) << what;
    EXPECT_FALSE(std::filesystem::exists(exe_ + ".new")) << what;
    EXPECT_FALSE(std::filesystem::exists(exe_ + ".previous")) << what;
  }
  // Returns a copy made under the lock, since a pool job may append while the test compares.
  std::vector<std::string> restarts() {
    std::lock_guard lock(mu_);
    return restarts_;
  }
  std::vector<std::string> reexecs() {
    std::lock_guard lock(mu_);
    return reexecs_;
  }

  test::ScratchDir dir_;
  std::string exe_ = dir_ / "cv-bgp";
  const std::string old_ = "the running build";
  // What the fakes record; outlives the pool whose jobs record it.
  std::mutex mu_;
  std::vector<std::string> restarts_;
  std::vector<std::string> reexecs_;
  // Looked up when a restart is asked for, so unlike self_test_limit_ it also acts on updaters
  // that already exist.
  bool refuse_restart_ = false;
  test::ManualClock clock_;
  std::chrono::milliseconds self_test_limit_ = std::chrono::seconds(60);
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  std::thread io_thread_;
  base::WorkerPool pool_{2};
  std::shared_ptr<ScriptedChannel> channel_ = std::make_shared<ScriptedChannel>();
  base::Context ctx_ = base::Context::background();
};

// The versions are compared for equality, not order, so 1.8.1 on the channel also counts as a new
// build for a running 1.8.2. "1.8.2-dirty-dirty" loses one suffix, becomes "1.8.2-dirty" and still
// differs from "1.8.2".
TEST(SelfUpdaterVersions, OneTrailingDirtyIsDroppedAndAnyOtherDifferenceInstalls) {
  struct Case {
    std::string_view running, channel;
    bool same;
  } cases[] = {
      {"1.8.2", "1.8.2", true},           {"1.8.2-dirty", "1.8.2", true},   {"1.8.2", "1.8.2-dirty", true},
      {"1.8.2", "1.8.3", false},          {"1.8.2", "1.8.1", false},        {"1.8.2-dirty-dirty", "1.8.2", false},
      {"1.8.2", "1.8.2-rc1", false},      {"v1.8.2", "1.8.2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_build(c.running, c.channel), c.same) << c.running << " / " << c.channel;
}

TEST(SelfUpdaterVersions, JitterFallsWithinOneInterval) {
  const base::Duration interval = std::chrono::minutes(5);
  // The value is random, so many draws are held against the half-open range: zero is allowed, the
  // full five minutes are not.
  for (int i = 0; i < 2000; ++i) {
    auto j = uniform_jitter(interval);
    ASSERT_GE(j, base::Duration::zero());
    ASSERT_LT(j, interval);
  }
  // An empty range has nothing to draw from, and the answer has to be zero.
  EXPECT_EQ(uniform_jitter(base::Duration::zero()), base::Duration::zero());
}

TEST_F(SelfUpdaterTest, EqualVersionsAreUpToDateWithoutADownload) {
  auto updater = make({}, "1.8.2-dirty");
  // The version sits between blank lines and spaces, which have to be trimmed before the
  // comparison; the status below shows the bare "1.8.2".
  channel_->serve(kChannelVersionPath, 200, "\n\n  1.8.2 \n\n");
  auto result = updater->check_now(ctx_);
  ASSERT_TRUE(result) << result.error().error.message();
  EXPECT_TRUE(result->up_to_date);
  EXPECT_FALSE(result->update_applied);
  EXPECT_EQ(result->running_version, "1.8.2-dirty");
  EXPECT_EQ(result->channel_version, "1.8.2");
  // The version file alone decides this, so the binary must not have been requested.
  EXPECT_EQ(channel_->count(kChannelBinaryPath), 0u);
  auto s = updater->status();
  EXPECT_EQ(s.checks, 1);
  EXPECT_EQ(s.channel_version, "1.8.2");
  EXPECT_EQ(s.last_error, "");
  // Exact equality works because the manual clock stands still until the test moves it.
  EXPECT_EQ(s.last_check, clock_.wall());
  expect_untouched("up to date");
}

// One updater goes through both rows, so the counter adds up: a failed check counts like a good
// one, giving 1 and then 2. The channel version stays empty, as neither answer yields one.
TEST_F(SelfUpdaterTest, BlankOrUnreadableVersionFileIsACountedFailure) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {200, " \n\t \n", "channel version.txt is empty"},
      {503, "down", "reading channel version: https://channel.test/stable/version.txt returned status 503"},
  };
  auto updater = make();
  int checks = 0;
  for (const auto& c : cases) {
    channel_->serve(kChannelVersionPath, c.status, c.body);
    auto result = updater->check_now(ctx_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error.message(), c.error);
    EXPECT_EQ(result.error().running_version, "1.8.2");
    EXPECT_EQ(result.error().channel_version, "");
    auto s = updater->status();
    EXPECT_EQ(s.checks, ++checks);
    EXPECT_EQ(s.last_error, c.error);
    EXPECT_EQ(s.channel_version, "");
  }
  EXPECT_EQ(channel_->count(kChannelBinaryPath), 0u);
}

TEST_F(SelfUpdaterTest, RefusedBuildsLeaveTheRunningFileAsItWas) {
  const std::string good = test::fake_release_bytes("version 2.0.0");
  std::string not_elf = good;
  // An ELF file starts with the byte 0x7f and the letters "ELF". Changing that first byte removes
  // the mark and leaves the size as it was.
  not_elf[0] = 'M';
  struct Case {
    std::string what;
    std::string binary;
    std::optional<std::string> checksum;  // nullopt: the file is missing
    std::string error;
  } cases[] = {
      {"checksum mismatch", good, std::string(64, 'a') + "\n",
       "installing 2.0.0: checksum mismatch: channel " + std::string(64, 'a') + ", downloaded " +
           crypto::sha256_hex(good)},
      {"no checksum file", good, std::nullopt,
       "installing 2.0.0: fetching checksum: https://channel.test/stable/cv-bgp-linux-amd64.sha256 returned status 404"},
      {"empty checksum file", good, std::string(" \n"), "installing 2.0.0: empty checksum file on channel"},
      {"one byte short", good.substr(0, 999'999), {}, "installing 2.0.0: downloaded file suspiciously small (999999 bytes)"},
      {"not ELF", not_elf, {}, "installing 2.0.0: downloaded file is not an ELF binary"},
      {"self-test exits 1", test::fake_release_bytes("exit1"), {},
       "installing 2.0.0: new binary failed -version self-test: exit status 1 (cv-bgp test (built test))"},
      {"self-test hangs", test::fake_release_bytes("hang"), {},
       "installing 2.0.0: new binary failed -version self-test: no answer within 1s ()"},
      {"self-test prints other text", test::fake_release_bytes("other"), {},
       "installing 2.0.0: new binary failed -version self-test: its -version output does not begin with \"cv-bgp\" "
       "(usage: something else)"},
  };
  auto patient = make();
  // Only the hanging build waits out its limit; the others answer well within a loaded machine's start-up time.
  self_test_limit_ = std::chrono::seconds(1);
  // Made after the limit was lowered, so it gives a build one second, while `patient` keeps the
  // sixty it copied earlier.
  auto quick = make();
  for (const auto& c : cases) {
    auto& updater = c.what == "self-test hangs" ? quick : patient;
    // Restores version, binary and matching checksum for each row, so what the row before spoiled
    // does not carry over.
    publish("2.0.0", c.binary);
    // A row without a checksum keeps the matching one from publish(); only the row named on the
    // next line loses the file. The size, ELF and self-test rows thus fail at their own step.
    if (c.checksum) channel_->serve(kChannelChecksumPath, 200, *c.checksum);
    if (c.what == "no checksum file") channel_->serve(kChannelChecksumPath, 404, "missing");
    auto result = updater->check_now(ctx_);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().error.message(), c.error) << c.what;
    EXPECT_EQ(result.error().channel_version, "2.0.0") << c.what;
    EXPECT_EQ(updater->status().last_error, c.error) << c.what;
    expect_untouched(c.what);
  }
  // Longer than the 1.5 s between an install and its restart, so one scheduled by any of these
  // rows would be due by now.
  clock_.advance(std::chrono::seconds(5));
  EXPECT_TRUE(restarts().empty());
}

TEST_F(SelfUpdaterTest, BinaryDownloadFailuresAreNamed) {
  auto updater = make();
  publish("2.0.0", test::fake_release_bytes("version 2.0.0"));
  // The cap stops the download itself, whatever the checksum says.
  UpdaterEnvironment capped;
  capped.clock = &clock_;
  // One byte less than the fake release, so the cap is reached at the very end. This environment
  // does not come from make() and has the default restart functions, but the check fails before a
  // restart is due.
  capped.max_download_bytes = test::kFakeReleaseBytes - 1;
  auto small = std::make_shared<SelfUpdater>(Options{.channel_url = std::string(kChannel), .binary_path = exe_},
                                             "1.8.2", channel_, io_.get_executor(), pool_, std::move(capped));
  auto too_large = small->check_now(ctx_);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().error.message(), "installing 2.0.0: downloaded file too large");
  expect_untouched("too large");

  channel_->serve(kChannelBinaryPath, 500, "oops");
  auto result = updater->check_now(ctx_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error.message(), "installing 2.0.0: binary download returned 500");
  // Here no response arrives at all, unlike the 500 above, and the client's own error text is
  // carried behind "downloading binary: ".
  channel_->on(kChannelBinaryPath, [](const http::ClientRequest&) {
    return base::Result<http::ClientResponse>(base::fail("GET x: connection reset"));
  });
  result = updater->check_now(ctx_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error.message(), "installing 2.0.0: downloading binary: GET x: connection reset");
  expect_untouched("download failed");
}

// Follows a successful install from the checksum to the restart, then installs once more through a
// second updater over the files the first one left.
TEST_F(SelfUpdaterTest, InstallKeepsThePreviousBuildAndRestartsShortlyAfter) {
  auto updater = make({.service_name = "cv-bgp-edge"});
  const std::string fresh = test::fake_release_bytes("version 2.0.0");
  publish("2.0.0", fresh);
  // Upper-case hex followed by a file name matches.
  std::string upper = crypto::sha256_hex(fresh);
  // toupper() is defined for values of unsigned char, hence the inner cast; the digits in the
  // checksum pass through unchanged.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  channel_->serve(kChannelChecksumPath, 200, upper + "  cv-bgp-linux-amd64\n");
  // A symlink planted where the download goes is replaced, never followed.
  const std::string victim = dir_ / "victim";
  std::ofstream(victim) << "precious";
  // Opening this path without removing the link first would write the download into the victim
  // file, whose text is read back below.
  std::filesystem::create_symlink(victim, exe_ + ".new");

  auto result = updater->check_now(ctx_);
  ASSERT_TRUE(result) << result.error().error.message();
  EXPECT_TRUE(result->update_applied);
  EXPECT_FALSE(result->up_to_date);
  EXPECT_EQ(updater_test_slurp(exe_), fresh);
  EXPECT_EQ(updater_test_slurp(exe_ + ".previous"), old_);
  EXPECT_EQ(updater_test_slurp(victim), "precious");
  EXPECT_FALSE(std::filesystem::exists(exe_ + ".new"));
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(updater->status().last_error, "");

  // The answer goes out first: the restart waits 1.5 s.
  ASSERT_TRUE(test::eventually([&] { return clock_.next_deadline().has_value(); }));
  // The test waited for the deadline first, because time that passes before a timer is set does
  // not count towards it. Steps of 1,499 ms and 1 ms then pin the wait to exactly 1,500 ms.
  clock_.advance(std::chrono::milliseconds(1499));
  EXPECT_TRUE(restarts().empty());
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(test::eventually([&] { return !restarts().empty(); }));
  EXPECT_EQ(restarts(), std::vector<std::string>{"cv-bgp-edge"});
  // The unit's restart was accepted, so the fallback of replacing the process image is not used.
  EXPECT_TRUE(reexecs().empty());

  // A second install replaces the older .previous.
  const std::string third = test::fake_release_bytes("version 2.1.0");
  publish("2.1.0", third);
  // The updater goes by the version it is told: 2.0.0 differs from 2.1.0, so it installs over the
  // file from the first round.
  ASSERT_TRUE(make({}, "2.0.0")->check_now(ctx_));
  EXPECT_EQ(updater_test_slurp(exe_), third);
  EXPECT_EQ(updater_test_slurp(exe_ + ".previous"), fresh);
}

// restart() first asks for the service to be restarted and re-executes the file if that cannot be
// started. The two rows reach the fallback differently: by a name that is refused, and by a
// starter that reports systemctl as missing.
TEST_F(SelfUpdaterTest, WithoutSystemctlTheProcessImageIsReplaced) {
  struct Case {
    std::string service;
    bool refuse;
    std::vector<std::string> asked;
  } cases[] = {
      // The real starter refuses an option-like name before running anything.
      {"-H x", false, {}},
      {"cv-bgp", true, {"cv-bgp"}},
  };
  for (const auto& c : cases) {
    // Both rows share the fixture's recorders, so what the first row recorded is dropped before
    // the second.
    restarts_.clear();
    reexecs_.clear();
    refuse_restart_ = c.refuse;
    Options opts{.service_name = c.service};
    auto updater = make(opts);
    // This row needs the default starter, because the fake one records any name and would not
    // refuse an option-like one. The re-exec stays a fake in both rows; a real one would replace
    // the test program itself.
    if (c.asked.empty()) {
      // The default starter, as the daemon has it.
      UpdaterEnvironment env;
      env.clock = &clock_;
      env.reexec = [this](const std::string& exe) {
        std::lock_guard lock(mu_);
        reexecs_.push_back(exe);
        return base::Error("exec format error");
      };
      opts.channel_url = std::string(kChannel);
      opts.binary_path = exe_;
      updater = std::make_shared<SelfUpdater>(opts, "1.8.2", channel_, io_.get_executor(), pool_, std::move(env));
    }
    updater->restart();
    EXPECT_EQ(restarts(), c.asked) << c.service;
    EXPECT_EQ(reexecs(), std::vector<std::string>{exe_}) << c.service;
  }
}

// The message speaks of reading the version because that is a check's first fetch. The count of
// zero shows that not even this request went out.
TEST_F(SelfUpdaterTest, PlainHttpChannelIsRefusedBeforeAnyFetch) {
  auto updater = make({.channel_url = "http://channel.test/stable"});
  auto result = updater->check_now(ctx_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error.message(), "reading channel version: update channel must use https");
  EXPECT_EQ(channel_->total(), 0u);
}

// A key pair made for the test, and signatures as "openssl pkeyutl -sign
// -rawin" writes them.
class TestReleaseKey {
 public:
  // Each object makes its own Ed25519 pair, so `key` and `other` in the next test differ.
  TestReleaseKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~TestReleaseKey() { EVP_PKEY_free(key_); }
  std::string public_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied into `out` before the BIO
    // is freed.
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
  }
  std::string sign(std::string_view message) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // No digest is named, since Ed25519 does its own hashing; OpenSSL expects null here and the
    // whole message in a single EVP_DigestSign call.
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_);
    // An Ed25519 signature is 64 bytes long. `len` goes in as the room available and comes back as
    // the length written.
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(md);
    sig.resize(len);
    return sig;
  }

 private:
  EVP_PKEY* key_;
};

// The row that installs has to stay last. Those before it end in expect_untouched(), which wants
// the old build in place and no ".previous" beside it.
TEST_F(SelfUpdaterTest, WithAReleaseKeyOnlySignedBuildsAreInstalled) {
  TestReleaseKey key;
  TestReleaseKey other;
  const std::string fresh = test::fake_release_bytes("version 2.0.0");
  struct Case {
    std::string what;
    std::optional<std::string> signature;
    std::string error;  // empty: installed
  } cases[] = {
      {"no signature", std::nullopt,
       "installing 2.0.0: fetching signature: https://channel.test/stable/cv-bgp-linux-amd64.sig returned status 404"},
      {"another key's signature", other.sign(fresh), "installing 2.0.0: signature check failed"},
      {"signature of other bytes", key.sign(fresh + "x"), "installing 2.0.0: signature check failed"},
      {"truncated signature", key.sign(fresh).substr(0, 63), "installing 2.0.0: signature check failed"},
      {"the right signature", key.sign(fresh), ""},
  };
  auto updater = make({.public_key_pem = key.public_pem()});
  EXPECT_TRUE(updater->has_release_key());
  for (const auto& c : cases) {
    publish("2.0.0", fresh);
    // publish() does not touch the signature, so each row has to set it or take it away; otherwise
    // the one from the row before would still be served.
    if (c.signature) channel_->serve(kChannelSignaturePath, 200, *c.signature);
    else channel_->serve(kChannelSignaturePath, 404, "missing");
    auto result = updater->check_now(ctx_);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.what << ": " << result.error().error.message();
      EXPECT_EQ(updater_test_slurp(exe_), fresh);
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().error.message(), c.error) << c.what;
      expect_untouched(c.what);
    }
  }
}

// A key that is set but unreadable still counts as having one. Installs are then refused, not
// carried out as if no signature were required.
TEST_F(SelfUpdaterTest, AnUnusableReleaseKeyRefusesEveryInstall) {
  auto updater = make({.public_key_pem = "not a key"});
  EXPECT_TRUE(updater->has_release_key());
  publish("2.0.0", test::fake_release_bytes("version 2.0.0"));
  auto result = updater->check_now(ctx_);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().error.message().starts_with("installing 2.0.0: release public key unusable: "))
      << result.error().error.message();
  // The key is tried before the download, so a bad one costs no request for the binary.
  EXPECT_EQ(channel_->count(kChannelBinaryPath), 0u);
  expect_untouched("bad key");
}

// Walks the clock up to each deadline and stops one second short: nothing at 89 s and a check at
// 90 s, then nothing new after another 299 s and the second check at 300 s.
TEST_F(SelfUpdaterTest, FirstTimedCheckComesAfterSixtySecondsAndTheJitterThenEveryInterval) {
  auto updater = make({.enabled = true, .interval = std::chrono::minutes(5)}, "1.8.2");
  channel_->serve(kChannelVersionPath, 200, "1.8.2\n");
  // A child context, so that cancelling it ends this loop and leaves the fixture's own context
  // alone.
  auto loop = ctx_.with_cancel();
  updater->run(loop);
  ASSERT_TRUE(test::eventually([&] { return clock_.next_deadline().has_value(); }));
  clock_.advance(std::chrono::seconds(89));
  EXPECT_EQ(channel_->total(), 0u);
  clock_.advance(std::chrono::seconds(1));  // 60 s + the 30 s jitter
  ASSERT_TRUE(test::eventually([&] { return updater->status().checks == 1; }));
  // The loop has to set its next wait before time moves. Otherwise the five minutes would be
  // counted from a later moment and the second check would come late.
  ASSERT_TRUE(test::eventually([&] { return clock_.next_deadline().has_value(); }));
  clock_.advance(std::chrono::minutes(5) - std::chrono::seconds(1));
  EXPECT_EQ(updater->status().checks, 1);
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(test::eventually([&] { return updater->status().checks == 2; }));
  EXPECT_EQ(channel_->count(kChannelBinaryPath), 0u);
  // The loop ends with its context, leaving no wait behind.
  loop.cancel();
  EXPECT_TRUE(test::eventually([&] { return !clock_.next_deadline().has_value(); }));
}

// check() hands back no result, so the outcome is read from status() and from the recorders.
TEST_F(SelfUpdaterTest, TimedInstallRestartsAtOnceAndRecordsTheVersion) {
  auto updater = make({.enabled = true});
  publish("2.0.0", test::fake_release_bytes("version 2.0.0"));
  updater->check(ctx_);
  // Neither a clock step nor eventually() comes before this line: the restart has been asked for
  // by the time check() returns, without the 1.5 s a manual check leaves. The unit name is the one
  // Options has by default.
  EXPECT_EQ(restarts(), std::vector<std::string>{"cv-bgp"});
  auto s = updater->status();
  EXPECT_EQ(s.checks, 1);
  EXPECT_EQ(s.channel_version, "2.0.0");
  EXPECT_EQ(s.last_error, "");
  // A timed failure is recorded, and nothing restarts.
  channel_->serve(kChannelBinaryPath, 404, "gone");
  auto failing = make();
  failing->check(ctx_);
  // The timed path records the bare reason, where a manual check puts "installing 2.0.0: " in
  // front of it.
  EXPECT_EQ(failing->status().last_error, "binary download returned 404");
  EXPECT_EQ(failing->status().checks, 1);
  // Still the single restart of the first updater; the failed check added none.
  EXPECT_EQ(restarts().size(), 1u);
}

// While one install downloads, the run lock and the install lock are held:
// a timed tick is skipped unrecorded, a manual check waits, and the edge's
// remote update (which takes the same install lock) cannot start.
TEST_F(SelfUpdaterTest, InstallsNeverOverlap) {
  auto updater = make();
  const std::string fresh = test::fake_release_bytes("version 2.0.0");
  publish("2.0.0", fresh);
  std::promise<void> entered;
  // The waiting check may reach this handler as well, and a promise can be set just once, so the
  // flag lets the first request alone signal.
  std::atomic<bool> first{true};
  std::promise<void> release;
  // Shared, so that more than one download can wait on it. Once the value is set, a later one
  // passes straight through.
  auto released = release.get_future().share();
  channel_->on(kChannelBinaryPath, [&, released](const http::ClientRequest&) {
    if (first.exchange(false)) entered.set_value();
    released.wait();
    return base::Result<http::ClientResponse>(http::ClientResponse{.status = 200, .body = fresh});
  });
  auto manual = std::async(std::launch::async, [&] { return updater->check_now(ctx_); });
  // From here the first install is known to be inside its download with its locks held, without
  // relying on any delay.
  entered.get_future().wait();

  const auto asked = channel_->total();
  updater->check(ctx_);  // the timed tick
  EXPECT_EQ(channel_->total(), asked);
  // Zero also shows that a manual check is counted when it ends, not when it starts.
  EXPECT_EQ(updater->status().checks, 0);
  // Tried from the test's thread, while the install runs on another. If the lock could be taken it
  // is given back at once, or the checks below would wait for it without end.
  const bool install_free = install_mutex().try_lock();
  if (install_free) install_mutex().unlock();
  EXPECT_FALSE(install_free) << "the edge's remote update could write <exe>.new meanwhile";

  // Another manual check waits for the first to end, then runs.
  auto waiting = std::async(std::launch::async, [&] { return updater->check_now(ctx_); });
  // A check that was not held back would have asked for the version file within this time, so the
  // unchanged request count below matters as much as the timeout.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(channel_->total(), asked);
  release.set_value();
  ASSERT_TRUE(manual.get());
  auto after = waiting.get();
  ASSERT_TRUE(after) << after.error().error.message();
  EXPECT_EQ(after->channel_version, "2.0.0");
  // Two manual checks ran and the skipped tick left no trace, so the count is 2 and not 3.
  EXPECT_EQ(updater->status().checks, 2);
}

}  // namespace
}  // namespace cvbgp::update
