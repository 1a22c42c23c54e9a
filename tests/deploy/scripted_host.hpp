// A target host for deployment runs, scripted in memory: answers chosen by
// the text a command contains, files kept as they are pushed, every command
// recorded. The engine's dialer hands out views of one host.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "crypto/digest.hpp"
#include "deploy/remote.hpp"

namespace cvbgp::deploy {

struct ScriptedHost {
  // What the fact probe prints.
  std::string probe = "hostname=edge1\narch=x86_64\nos=Debian GNU/Linux 12 (bookworm)\nip=192.0.2.7\nsystemd=yes\n";
  // Checked in order: the first entry whose text the command contains answers.
  std::vector<std::pair<std::string, RemoteRun>> answers;
  std::map<std::string, std::pair<std::string, std::string>> files;  // path -> content, mode
  std::vector<std::string> commands;
  std::string health_name = "AMS1";
  // Runs before each command is answered (a test may delete the record here).
  std::function<void(const std::string&)> before;
  std::mutex mu;

  RemoteRun answer(const std::string& command) {
    if (before) before(command);
    std::lock_guard lock(mu);
    commands.push_back(command);
    for (const auto& [text, run] : answers)
      if (command.find(text) != std::string::npos) return run;
    if (command.starts_with("echo \"hostname=")) return {probe, std::nullopt};
    if (command.starts_with("sha256sum ")) {
      auto path = command.substr(10, command.find(' ', 10) - 10);
      return {crypto::sha256_hex(files[path].first), std::nullopt};
    }
    if (command.ends_with(" -version")) return {"cv-bgp v1.2.3 (built 2026-12-15T07:00:00Z)", std::nullopt};
    if (command.starts_with("systemctl is-active ")) return {"active", std::nullopt};
    if (command.starts_with("curl ")) return {R"({"status":"ok","mode":"edge","name":")" + health_name + R"("})", {}};
    return {"", std::nullopt};
  }

  std::vector<std::string> commands_containing(const std::string& text) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& c : commands)
      if (c.find(text) != std::string::npos) out.push_back(c);
    return out;
  }
};

class ScriptedRemote : public Remote {
 public:
  explicit ScriptedRemote(std::shared_ptr<ScriptedHost> host) : host_(std::move(host)) {}

  RemoteRun run(std::string_view command, std::chrono::milliseconds) override {
    return host_->answer(std::string(command));
  }

  base::Result<void> push(std::string_view content, std::string_view path, std::string_view mode,
                          std::chrono::milliseconds) override {
    auto r = host_->answer("push " + std::string(path));
    if (!r.ok()) return base::fail("write {}: {}: {}", path, r.error->message(), r.output);
    std::lock_guard lock(host_->mu);
    host_->files[std::string(path)] = {std::string(content), std::string(mode)};
    return {};
  }

 private:
  std::shared_ptr<ScriptedHost> host_;
};

}  // namespace cvbgp::deploy
