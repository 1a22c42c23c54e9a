/*
 * Finds the running executable through /proc and replaces the process image, passing on the
 * argument list read back from the kernel. A successful replacement does not return, so whatever
 * follows it handles failure.
 */
#include "update/own_process.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

extern char** environ;

namespace cvbgp::update {

base::Result<std::string> running_executable_path() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return base::fail("{}", ec.message());
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

base::Result<std::vector<std::string>> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return base::fail("reading /proc/self/cmdline failed");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    // A last argument without its terminating NUL runs to the end of the data.
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    // Stepping over one NUL keeps empty arguments: "a", NUL, NUL, "b", NUL gives "a", "" and "b".
    start = end + 1;
  }
  if (args.empty()) return base::fail("the process has no argument list");
  return args;
}

base::Error replace_process_image(const std::string& executable) {
  auto args = own_arguments();
  if (!args) return args.error();
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay alive and unchanged until execve.
  for (auto& a : *args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execve(executable.c_str(), argv.data(), environ);
  return base::Error(std::error_code(errno, std::generic_category()).message());
}

}  // namespace cvbgp::update
