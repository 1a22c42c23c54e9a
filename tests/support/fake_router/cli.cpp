#include "support/fake_router/cli.hpp"

#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace cvbgp::test::fake {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<int> number(std::string_view s) {
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

std::string joined(const ConfigEngine::Lines& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

constexpr std::string_view kShowConfiguration = "show configuration";

class Cli {
 public:
  explicit Cli(CliWorld& world) : world_(world) {}

  void line(std::string_view text) {
    text = trim(text);
    if (text.empty()) return;
    if (configuring_) {
      configuration(text);
    } else {
      operational(text);
    }
  }

  FakeRouter::Reply reply() && { return std::move(reply_); }

 private:
  void print(std::string_view text) { reply_.out += text; }

  void operational(std::string_view text) {
    if (auto it = world_.outputs.find(text); it != world_.outputs.end()) {
      reply_.out += it->second.out;
      reply_.err += it->second.err;
      if (!it->second.exit_status) {
        closed_without_status_ = true;
      } else if (*it->second.exit_status != 0) {
        reply_.exit_status = it->second.exit_status;
      }
      if (closed_without_status_) reply_.exit_status.reset();
      return;
    }
    if (text == "configure" || text == "configure private" || text == "configure exclusive") {
      configuring_ = true;
      print("Entering configuration mode\n");
      return;
    }
    if (text.starts_with(kShowConfiguration)) return show_configuration(trim(text.substr(kShowConfiguration.size())));
    print(fmt::format("error: unknown command: {}\n", text));
  }

  void show_configuration(std::string_view rest) {
    constexpr std::string_view kCompare = "| compare rollback ";
    if (rest.starts_with(kCompare)) {
      auto index = number(trim(rest.substr(kCompare.size())));
      return print(index ? world_.engine.compare_rollback(*index) : "error: syntax error\n");
    }
    std::string_view path = rest;
    std::optional<std::string_view> match;  // "| match TEXT" keeps the lines holding TEXT
    if (auto pipe = rest.find('|'); pipe != std::string_view::npos) {
      path = trim(rest.substr(0, pipe));
      auto filters = rest.substr(pipe + 1);
      auto second = filters.find('|');
      if (trim(filters.substr(0, second)) != "display set") return print("error: syntax error\n");
      if (second != std::string_view::npos) {
        auto filter = trim(filters.substr(second + 1));
        if (!filter.starts_with("match ") || filter.find('|') != std::string_view::npos)
          return print("error: syntax error\n");
        match = trim(filter.substr(6));
      }
    }
    auto lines = world_.engine.show(path);
    if (match) std::erase_if(lines, [&](const std::string& l) { return l.find(*match) == std::string::npos; });
    print(joined(lines));
  }

  void configuration(std::string_view text) {
    auto& engine = world_.engine;
    const bool statement = text.starts_with("set ") || text.starts_with("delete ") ||
                           text.starts_with("deactivate ") || text.starts_with("activate ");
    if (statement && !world_.refuse_text.empty() && text.find(world_.refuse_text) != std::string_view::npos)
      return print(fmt::format("error: syntax error: {}\n", text));
    if (text.starts_with("set ")) return print(engine.set(trim(text.substr(4))));
    if (text.starts_with("delete ")) return print(engine.remove(trim(text.substr(7))));
    if (text.starts_with("deactivate ")) return print(engine.deactivate(trim(text.substr(11))));
    if (text.starts_with("activate ")) return print(engine.activate(trim(text.substr(9))));
    if (text == "commit" || text == "commit and-quit") {
      print(engine.commit(world_.now_minutes, std::nullopt, world_.reject_line));
      if (text == "commit and-quit" && world_.reject_line.empty()) exit();
      return;
    }
    if (text.starts_with("commit confirmed")) {
      auto rest = trim(text.substr(16));
      auto minutes = rest.empty() ? std::optional<int>(10) : number(rest);
      if (!minutes || *minutes < 1 || *minutes > 65535) return print("error: syntax error\n");
      return print(engine.commit(world_.now_minutes, minutes, world_.reject_line));
    }
    if (text.starts_with("rollback")) {
      auto rest = trim(text.substr(8));
      auto index = rest.empty() ? std::optional<int>(0) : number(rest);
      return print(index ? engine.rollback(*index) : "error: syntax error\n");
    }
    if (text == "show | compare") return print(engine.compare_candidate());
    if (text.starts_with("run ")) return operational(trim(text.substr(4)));
    if (text == "exit" || text == "quit" || text == "exit configuration-mode") return exit();
    print(fmt::format("error: syntax error: {}\n", text));
  }

  void exit() {
    configuring_ = false;
    print("Exiting configuration mode\n");
  }

  CliWorld& world_;
  FakeRouter::Reply reply_;
  bool configuring_ = false;
  bool closed_without_status_ = false;
};

}  // namespace

FakeRouter::Reply run_cli(CliWorld& world, std::string_view script) {
  Cli cli(world);
  while (!script.empty()) {
    auto end = script.find('\n');
    cli.line(script.substr(0, end));
    if (end == std::string_view::npos) break;
    script.remove_prefix(end + 1);
  }
  return std::move(cli).reply();
}

}  // namespace cvbgp::test::fake
