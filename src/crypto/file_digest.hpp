// The SHA-256 of a file on disk, read in pieces (an executable of tens of
// megabytes never sits in memory whole) and remembered by the file's size
// and modification time (and inode), so a file hashed once is not read again until it
// changes. Blocking: call it from a worker pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/error.hpp"

namespace cvbgp::crypto {

class FileDigests {
 public:
  // 64 lower-case hexadecimal digits; fails with the reason the file
  // cannot be read.
  base::Result<std::string> sha256_hex(const std::string& path);
  // The same of a file already open (its offset left alone), remembered
  // under `path`, the name it was opened by: the digest is then that of the
  // bytes this descriptor reads, whatever was renamed over the name since.
  base::Result<std::string> sha256_hex(int fd, const std::string& path);

  // Answers taken from memory and files read through, since construction.
  struct Counts {
    std::uint64_t hits = 0;
    std::uint64_t hashed = 0;
  };
  Counts counts() const { return {hits_.load(), hashed_.load()}; }

 private:
  struct Known {
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string digest;
  };
  std::mutex mu_;       // guards known_
  std::mutex hash_mu_;  // held while a file is read through
  std::map<std::string, Known, std::less<>> known_;
  std::atomic<std::uint64_t> hits_{0};
  std::atomic<std::uint64_t> hashed_{0};
};

}  // namespace cvbgp::crypto
