// Builds as a release channel serves them: the cvbgp-fake-release program
// (built next to the daemon) with its behaviour written in its tail and
// padded to a size. Header-only.
#pragma once

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "support/process.hpp"

namespace cvbgp::test {

inline constexpr std::size_t kFakeReleaseBytes = 1'000'000;

// `mode` as fake_release_main.cpp lists them ("version 1.9.0", "exit1", ...).
inline std::string fake_release_bytes(const std::string& mode, std::size_t size = kFakeReleaseBytes) {
  std::ifstream in(binary_dir() + "/cvbgp-fake-release", std::ios::binary);
  if (!in) throw std::runtime_error("cvbgp-fake-release not built");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes += "\nCVBGP-FAKE-RELEASE-MODE=" + mode + "\n";
  if (bytes.size() < size) bytes.append(size - bytes.size(), '\0');
  return bytes;
}

}  // namespace cvbgp::test
