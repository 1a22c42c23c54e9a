/*
 * Answers from a map keyed by path when inode, size and modification time still match, and
 * otherwise reads the file through and remembers the result. Both overloads end in the descriptor
 * version. The lookup runs twice, before and after waiting for hash_mu_, and mu_ is held only for
 * map access, so known files are answered while another one is being hashed.
 */
#include "crypto/file_digest.hpp"

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "crypto/digest.hpp"

namespace cvbgp::crypto {

namespace {

std::string file_digest_errno(int err) { return std::error_code(err, std::generic_category()).message(); }

std::int64_t file_digest_mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

struct FileDigestFd {
  int fd = -1;
  ~FileDigestFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

base::Result<std::string> FileDigests::sha256_hex(const std::string& path) {
  // Closed on return; the overload below works on its own duplicate.
  FileDigestFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return base::fail("open {}: {}", path, file_digest_errno(errno));
  return sha256_hex(file.fd, path);
}

base::Result<std::string> FileDigests::sha256_hex(int fd, const std::string& path) {
  // The duplicate is what the guard closes, so the caller's descriptor stays open.
  FileDigestFd file{::dup(fd)};
  if (file.fd < 0) return base::fail("open {}: {}", path, file_digest_errno(errno));
  struct stat before {};
  if (::fstat(file.fd, &before) != 0) return base::fail("stat {}: {}", path, file_digest_errno(errno));
  if (!S_ISREG(before.st_mode)) return base::fail("{} is not a regular file", path);
  auto remembered = [&]() -> std::optional<std::string> {
    std::lock_guard lock(mu_);
    auto it = known_.find(path);
    // All three must match: a file renamed over the path may share size and time with the old one,
    // but has another inode.
    if (it != known_.end() && it->second.inode == static_cast<std::uint64_t>(before.st_ino) &&
        it->second.size == static_cast<std::uint64_t>(before.st_size) &&
        it->second.mtime_ns == file_digest_mtime_ns(before))
      return it->second.digest;
    return std::nullopt;
  };
  if (auto digest = remembered()) {
    hits_.fetch_add(1, std::memory_order_relaxed);
    return *digest;
  }
  // One hash at a time: requests that arrive together for a new file wait
  // for the first one's result instead of each reading the whole file.
  std::lock_guard hashing(hash_mu_);
  // Three simultaneous requests for a new, unchanging file thus end as one hash and two hits.
  if (auto digest = remembered()) {
    hits_.fetch_add(1, std::memory_order_relaxed);
    return *digest;
  }
  hashed_.fetch_add(1, std::memory_order_relaxed);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return base::fail("sha256: no digest context");
  std::array<char, 64 * 1024> buf{};
  for (off_t at = 0;;) {
    // A duplicate shares its file offset with the original, so reading at an explicit position is
    // what leaves the caller's offset alone. A 100 KiB file may come as 65536 bytes, then 36864,
    // then 0 for the end.
    ssize_t n = ::pread(file.fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail("read {}: {}", path, file_digest_errno(errno));
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), static_cast<std::size_t>(n));
    at += n;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), out.data(), &len);
  std::string digest = hex({reinterpret_cast<const char*>(out.data()), len});

  // A file written to while it was read is hashed again next time.
  struct stat after {};
  // If size or time moved during the read, the digest is still returned but not remembered.
  if (::fstat(file.fd, &after) == 0 && after.st_size == before.st_size &&
      file_digest_mtime_ns(after) == file_digest_mtime_ns(before)) {
    std::lock_guard lock(mu_);
    // Replaces the path's former entry, so there is one per path.
    known_[path] = {static_cast<std::uint64_t>(before.st_ino), static_cast<std::uint64_t>(before.st_size), file_digest_mtime_ns(before), digest};
  }
  return digest;
}

}  // namespace cvbgp::crypto
