// Runs a fixed command line of a test (ssh-keygen, openssl) and returns its
// standard output and exit status. Only for argument texts the test controls.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace cvbgp::test {

struct ProgramOutput {
  std::string out;
  int status = -1;
};

inline ProgramOutput program_output(const std::string& command_line) {
  ProgramOutput result;
  FILE* pipe = ::popen(command_line.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  int rc = ::pclose(pipe);
  result.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return result;
}

}  // namespace cvbgp::test
