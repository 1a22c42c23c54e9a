// Our speaker as the reflector, either as the rr_speaker program (measured
// on its own, told to change policy by SIGUSR1) or inside the calling
// process (for the smoke test, where no figure counts).
#include <csignal>
#include <unistd.h>

#include "support/peers/process.hpp"
#include "support/peers/rr/reflector.hpp"
#include "support/peers/rr/speaker_setup.hpp"

namespace cvbgp::test::rr {
namespace {

// The line rr_speaker prints once a policy change and its resets were taken.
constexpr std::string_view kResetTaken = "soft reset issued";
constexpr std::string_view kListening = "listening";

std::size_t count_of(const std::string& text, std::string_view word) {
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

class SpeakerProcess final : public Reflector {
 public:
  explicit SpeakerProcess(ReflectorConfig config) : config_(std::move(config)), dir_("cvbgp-rr-speaker") {}

  base::Result<void> start() {
    std::vector<std::string> argv{config_.speaker_program.string(), "--address", config_.address, "--port",
                                  std::to_string(config_.port),      "--asn",     std::to_string(config_.asn)};
    if (config_.v6) argv.push_back("--ipv6");
    for (const auto& c : config_.clients) argv.insert(argv.end(), {"--client", c});
    process_.emplace(argv, dir_.path() / "speaker.log");
    bool up = peers::wait_until([&] { return count_of(log(), kListening) > 0 || !process_->running(); },
                                std::chrono::seconds(10));
    if (!up || !process_->running()) return base::fail("rr_speaker did not start: {}", log());
    return {};
  }

  pid_t pid() const override { return process_->pid(); }

  base::Result<void> change_policy_and_soft_reset() override {
    auto before = count_of(log(), kResetTaken);
    kill(process_->pid(), SIGUSR1);
    bool taken = peers::wait_until([&] { return count_of(log(), kResetTaken) > before; }, std::chrono::seconds(120));
    if (!taken) return base::fail("rr_speaker took no policy change: {}", log());
    return {};
  }

  std::string log() override { return peers::read_file(dir_.path() / "speaker.log"); }

 private:
  ReflectorConfig config_;
  peers::TempDir dir_;
  std::optional<peers::Process> process_;
};

class InProcess final : public Reflector {
 public:
  explicit InProcess(ReflectorConfig config) : config_(std::move(config)) {}
  ~InProcess() override { (void)speaker_.stop(base::Context::background()); }

  base::Result<void> start() {
    if (auto started = speaker_.start(base::Context::background(), speaker_global_config(config_)); !started)
      return started;
    return add_reflector_clients(speaker_, config_);
  }

  pid_t pid() const override { return getpid(); }
  base::Result<void> change_policy_and_soft_reset() override { return mark_and_soft_reset(speaker_, config_); }
  std::string log() override { return {}; }

 private:
  ReflectorConfig config_;
  speaker::Speaker speaker_;
};

}  // namespace

base::Result<std::unique_ptr<Reflector>> start_speaker_reflector(const ReflectorConfig& config) {
  if (config.speaker_program.empty()) return base::fail("no rr_speaker program given");
  auto r = std::make_unique<SpeakerProcess>(config);
  if (auto started = r->start(); !started) return base::fail(started.error());
  return r;
}

base::Result<std::unique_ptr<Reflector>> start_in_process_reflector(const ReflectorConfig& config) {
  auto r = std::make_unique<InProcess>(config);
  if (auto started = r->start(); !started) return base::fail(started.error().wrap("speaker"));
  return r;
}

}  // namespace cvbgp::test::rr
