#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/json.hpp"

extern char** environ;

namespace cvbgp::test {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string temp_name(const char* kind) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string("cvbgp-") + kind + "-XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  return buf.data();
}

// The line without its colour sequences ("\x1b[36m" … "\x1b[0m").
std::string without_colour(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      auto end = line.find('m', i);
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    out.push_back(line[i]);
  }
  return out;
}

// The addr field of `line` when it logs `message`: {"addr":"…","message":"…"}
// or "<time> INF <message> addr=<ip:port>".
std::optional<std::string> logged_addr(std::string_view line, std::string_view message) {
  if (!line.empty() && line.front() == '{') {
    auto j = base::Json::parse(line, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto said = j.find("message"), addr = j.find("addr");
    if (said == j.end() || !said->is_string() || said->get<std::string>() != message) return std::nullopt;
    if (addr == j.end() || !addr->is_string()) return std::nullopt;
    return addr->get<std::string>();
  }
  const std::string plain = without_colour(line);
  const std::string head = " " + std::string(message) + " ";
  auto at = plain.find(head);
  if (at == std::string::npos) return std::nullopt;
  auto field = plain.find(" addr=", at + head.size() - 1);
  if (field == std::string::npos) return std::nullopt;
  field += 6;
  return plain.substr(field, plain.find(' ', field) - field);
}

}  // namespace

Process::Process(Options options) {
  out_path_ = temp_name("out");
  err_path_ = temp_name("err");
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos && options.env.count(kv.substr(0, eq))) continue;
    env_strings.push_back(kv);
  }
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : options.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int out = ::open(out_path_.c_str(), O_WRONLY | O_TRUNC);
    int err = ::open(err_path_.c_str(), O_WRONLY | O_TRUNC);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!options.workdir.empty() && ::chdir(options.workdir.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

Process::~Process() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  std::filesystem::remove(out_path_);
  std::filesystem::remove(err_path_);
}

void Process::signal(int signo) const {
  // Once reaped, the pid may already be another process's.
  if (!status_) ::kill(pid_, signo);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Process::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto has_text = [&] { return err().find(text) != std::string::npos || out().find(text) != std::string::npos; };
  while (std::chrono::steady_clock::now() < deadline) {
    if (has_text()) return true;
    // A child that has ended writes nothing more: no need to wait the bound out.
    // WNOWAIT leaves it to wait() to reap.
    siginfo_t info{};
    if (status_ || ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0)
      return has_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string Process::out() const { return slurp(out_path_); }
std::string Process::err() const { return slurp(err_path_); }

int Process::run(Options options, std::string* out, std::string* err, std::chrono::milliseconds timeout) {
  Process p(std::move(options));
  auto status = p.wait(timeout);
  if (!status) {
    p.signal(SIGKILL);
    status = p.wait(std::chrono::seconds(5));
  }
  if (out) *out = p.out();
  if (err) *err = p.err();
  return status.value_or(-1);
}

std::string bound_address(const Process& process, std::string_view message, std::chrono::milliseconds timeout) {
  // Each line is one write: once the message shows, its line is whole.
  if (!process.wait_for_output(std::string(message), timeout)) return {};
  for (const std::string& text : {process.err(), process.out()}) {
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (auto addr = logged_addr(std::string_view(text).substr(start, end - start), message)) return *addr;
      start = end + 1;
    }
  }
  return {};
}

std::uint16_t bound_port(const Process& process, std::string_view message, std::chrono::milliseconds timeout) {
  const std::string addr = bound_address(process, message, timeout);
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return 0;
  unsigned port = 0;
  const char* first = addr.data() + colon + 1;
  const char* last = addr.data() + addr.size();
  auto [end, ec] = std::from_chars(first, last, port);
  if (ec != std::errc() || end != last || port > 65535) return 0;
  return static_cast<std::uint16_t>(port);
}

std::string binary_dir() {
  const char* v = std::getenv("CVBGP_BINARY_DIR");
  return v ? v : ".";
}

std::string source_dir() {
  const char* v = std::getenv("CVBGP_SOURCE_DIR");
  return v ? v : CVBGP_SOURCE_DIR_DEFAULT;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "cvbgp-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
  auto p = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
  return p.string();
}

}  // namespace cvbgp::test
