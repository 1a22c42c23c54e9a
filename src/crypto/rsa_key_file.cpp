/*
 * Generates an RSA key pair, stores the private half as a PEM file and returns its path with the
 * public half as an OpenSSH "ssh-rsa" line. The steps run in order: directory, key, PEM, file,
 * public line, and the first failure ends the call with an error that names its step. The public
 * line is assembled by hand from length-prefixed fields and then Base64-encoded.
 */
#include "crypto/rsa_key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "crypto/openssl_error.hpp"

namespace cvbgp::crypto {
namespace {

namespace fs = std::filesystem;

// Gives a modulus of 512 bytes.
constexpr unsigned kKeyBits = 4096;

struct RsaKeyPkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using RsaKeyPkey = std::unique_ptr<EVP_PKEY, RsaKeyPkeyDeleter>;

// Creates `dir` and its missing parents, each new one with mode 0700.
base::Result<void> rsa_key_make_dir(const fs::path& dir) {
  std::vector<fs::path> missing;
  // Walks upwards and collects what is missing, deepest first. For /a/b/c with only /a present
  // that is /a/b/c, then /a/b, so the creating loop runs in reverse.
  for (fs::path p = dir; !p.empty() && !fs::exists(p); p = p.parent_path()) {
    missing.push_back(p);
    // A root is its own parent, so the walk would never end there.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because the directory may have appeared since the check above.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return base::fail("mkdir {}: {}", it->string(), std::strerror(errno));
    ::chmod(it->c_str(), 0700);  // whatever the umask took away
  }
  // Catches a path that already exists as something else, which the walk above takes as present.
  if (!fs::is_directory(dir)) return base::fail("{} is not a directory", dir.string());
  return {};
}

base::Result<std::string> rsa_key_pem(EVP_PKEY* key) {
  // For RSA, "type-specific" selects the traditional PKCS#1 form, "BEGIN RSA PRIVATE KEY".
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM", "type-specific", nullptr);
  if (!ctx) return base::fail("{}", openssl_error());
  unsigned char* data = nullptr;
  std::size_t len = 0;
  // With `data` null, OpenSSL allocates the buffer and the caller has to free it.
  int ok = OSSL_ENCODER_to_data(ctx, &data, &len);
  OSSL_ENCODER_CTX_free(ctx);
  if (!ok) return base::fail("{}", openssl_error());
  std::string pem(reinterpret_cast<char*>(data), len);
  // Wipes the private key from the buffer before releasing it.
  OPENSSL_clear_free(data, len);
  return pem;
}

// Written to a sibling temporary file (0600), synced and renamed over `path`.
base::Result<void> rsa_key_write_file(const fs::path& path, const std::string& content) {
  // A sibling lies in the same directory, so the rename can replace `path` in one step and readers
  // see the old file or the complete new one.
  std::string tmp = path.string() + ".tmp";
  // O_TRUNC drops a leftover from an earlier run and O_NOFOLLOW refuses a symbolic link at this
  // name. The mode applies only to a newly created file, hence the fchmod that follows.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::fail("open {}: {}", tmp, std::strerror(errno));
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  // write() may take only part of the data, so the loop continues from what is done.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, since close() and unlink() may change errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return base::fail("write {}: {}", tmp, std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so that a crash does not leave the final name on unwritten data.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return base::fail("sync {}: {}", tmp, std::strerror(errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return base::fail("rename {}: {}", path.string(), std::strerror(err));
  }
  return {};
}

// Big-endian, as SSH wants it: 7 becomes 00 00 00 07.
void rsa_key_put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void rsa_key_put_string(std::string& out, std::string_view s) {
  rsa_key_put_u32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

// An SSH mpint: big-endian, with a leading zero byte when the top bit is set.
base::Result<void> rsa_key_put_mpint(std::string& out, EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &bn)) return base::fail("{}", openssl_error());
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(bn);
  // An mpint is signed, so a set top bit would read as negative. The exponent 65537 stays 01 00
  // 01, while a full 4096-bit modulus grows from 512 to 513 bytes.
  if (!bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0x80)) bytes.insert(bytes.begin(), '\0');
  rsa_key_put_string(out, bytes);
  return {};
}

// SSH fixes the field order: type name, exponent, modulus.
base::Result<std::string> rsa_key_ssh_public(EVP_PKEY* key) {
  std::string blob;
  rsa_key_put_string(blob, "ssh-rsa");
  if (auto e = rsa_key_put_mpint(blob, key, OSSL_PKEY_PARAM_RSA_E); !e) return std::unexpected(e.error());
  if (auto n = rsa_key_put_mpint(blob, key, OSSL_PKEY_PARAM_RSA_N); !n) return std::unexpected(n.error());
  // The extra byte holds the NUL that EVP_EncodeBlock appends but leaves out of its result. A
  // 535-byte blob needs 716 characters, so 717 are reserved and the string is cut back to 716.
  std::string b64(4 * ((blob.size() + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                            reinterpret_cast<const unsigned char*>(blob.data()), static_cast<int>(blob.size()));
  b64.resize(static_cast<std::size_t>(len));
  return "ssh-rsa " + b64;
}

}  // namespace

base::Result<RsaKeyFile> write_rsa_key_file(std::string_view key_dir, std::string_view file_name) {
  const fs::path dir(key_dir);
  if (auto ok = rsa_key_make_dir(dir); !ok) return std::unexpected(ok.error().wrap("create key dir"));

  // The system's random source: OpenSSL's default DRBG seeds from it.
  RsaKeyPkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(kKeyBits)));
  if (!key) return base::fail("generate key: {}", openssl_error());

  const fs::path path = dir / std::string(file_name);
  auto pem = rsa_key_pem(key.get());
  if (!pem) return std::unexpected(pem.error().wrap("write private key"));
  auto written = rsa_key_write_file(path, *pem);
  // Comes before the check of `written`, so the PEM text is wiped from memory whether or not the
  // write succeeded.
  OPENSSL_cleanse(pem->data(), pem->size());
  if (!written) return std::unexpected(written.error().wrap("write private key"));

  // The private key file is already in place here, and an error from this step does not remove it.
  auto public_key = rsa_key_ssh_public(key.get());
  if (!public_key) return std::unexpected(public_key.error().wrap("convert public key"));
  return RsaKeyFile{.private_key_path = path.string(), .public_key = *public_key};
}

}  // namespace cvbgp::crypto
