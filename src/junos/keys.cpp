#include "junos/keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "junos/onboarding.hpp"

namespace cvbgp::junos {
namespace {

namespace fs = std::filesystem;
using base::fail;

constexpr unsigned kKeyBits = 4096;

std::string openssl_error() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

base::Result<void> check_router_id(std::string_view id) {
  bool plain = !id.empty() && id.size() <= 128 && id.front() != '.' &&
               std::ranges::all_of(id, [](char c) {
                 return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
               });
  if (!plain) return fail("invalid router id {:?}: only letters, digits and . _ - are allowed", id);
  return {};
}

// Creates `dir` and its missing parents, each new one with mode 0700.
base::Result<void> make_key_dir(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty() && !fs::exists(p); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail("mkdir {}: {}", it->string(), std::strerror(errno));
    ::chmod(it->c_str(), 0700);  // whatever the umask took away
  }
  if (!fs::is_directory(dir)) return fail("{} is not a directory", dir.string());
  return {};
}

base::Result<std::string> private_key_pem(EVP_PKEY* key) {
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM", "type-specific", nullptr);
  if (!ctx) return fail("{}", openssl_error());
  unsigned char* data = nullptr;
  std::size_t len = 0;
  int ok = OSSL_ENCODER_to_data(ctx, &data, &len);
  OSSL_ENCODER_CTX_free(ctx);
  if (!ok) return fail("{}", openssl_error());
  std::string pem(reinterpret_cast<char*>(data), len);
  OPENSSL_clear_free(data, len);
  return pem;
}

// Written to a sibling temporary file (0600), synced and renamed over `path`.
base::Result<void> write_secret_file(const fs::path& path, const std::string& content) {
  std::string tmp = path.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("open {}: {}", tmp, std::strerror(errno));
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail("write {}: {}", tmp, std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return fail("sync {}: {}", tmp, std::strerror(errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("rename {}: {}", path.string(), std::strerror(err));
  }
  return {};
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

// An SSH mpint: big-endian, with a leading zero byte when the top bit is set.
base::Result<void> put_mpint(std::string& out, EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &bn)) return fail("{}", openssl_error());
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(bn);
  if (!bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0x80)) bytes.insert(bytes.begin(), '\0');
  put_string(out, bytes);
  return {};
}

base::Result<std::string> ssh_public_key(EVP_PKEY* key) {
  std::string blob;
  put_string(blob, "ssh-rsa");
  if (auto e = put_mpint(blob, key, OSSL_PKEY_PARAM_RSA_E); !e) return std::unexpected(e.error());
  if (auto n = put_mpint(blob, key, OSSL_PKEY_PARAM_RSA_N); !n) return std::unexpected(n.error());
  std::string b64(4 * ((blob.size() + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                            reinterpret_cast<const unsigned char*>(blob.data()), static_cast<int>(blob.size()));
  b64.resize(static_cast<std::size_t>(len));
  return "ssh-rsa " + b64;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

void to_json(base::Json& j, const RouterKeyPair& pair) {
  j = base::Json{{"private_key_path", pair.private_key_path},
                 {"public_key", pair.public_key},
                 {"junos_config", pair.junos_config},
                 {"username", pair.username}};
}

base::Result<RouterKeyPair> generate_router_key(std::string_view key_dir, std::string_view router_id,
                                                std::string_view router_name) {
  if (auto ok = check_router_id(router_id); !ok) return std::unexpected(ok.error());
  const fs::path dir(key_dir);
  if (auto ok = make_key_dir(dir); !ok) return std::unexpected(ok.error().wrap("create key dir"));

  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(kKeyBits)));
  if (!key) return fail("generate key: {}", openssl_error());

  const fs::path path = dir / fmt::format("router-{}.key", lower(router_id));
  auto pem = private_key_pem(key.get());
  if (!pem) return std::unexpected(pem.error().wrap("write private key"));
  auto written = write_secret_file(path, *pem);
  OPENSSL_cleanse(pem->data(), pem->size());
  if (!written) return std::unexpected(written.error().wrap("write private key"));

  auto public_key = ssh_public_key(key.get());
  if (!public_key) return std::unexpected(public_key.error().wrap("convert public key"));

  return RouterKeyPair{.private_key_path = path.string(),
                       .public_key = *public_key,
                       .junos_config = onboarding_text(router_name, kManagementUser, *public_key),
                       .username = std::string(kManagementUser)};
}

}  // namespace cvbgp::junos
