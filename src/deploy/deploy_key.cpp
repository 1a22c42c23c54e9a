#include "deploy/deploy_key.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>

#include "crypto/openssl_error.hpp"
#include "crypto/random.hpp"

namespace cvbgp::deploy {
namespace {

struct DeployPkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_ssh_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

std::string deploy_key_base64(std::string_view bytes) {
  std::string b64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  b64.resize(static_cast<std::size_t>(len));
  return b64;
}

}  // namespace

base::Result<DeployKey> make_deploy_key(std::string_view comment) {
  std::unique_ptr<EVP_PKEY, DeployPkeyDeleter> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return base::fail("generate key: {}", crypto::openssl_error());

  std::string pub(32, '\0'), seed(32, '\0');
  std::size_t pub_len = pub.size(), seed_len = seed.size();
  if (!EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &pub_len) ||
      pub_len != 32)
    return base::fail("convert public key: {}", crypto::openssl_error());
  if (!EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()), &seed_len) ||
      seed_len != 32)
    return base::fail("marshal private key: {}", crypto::openssl_error());

  std::string public_blob;
  put_ssh_string(public_blob, "ssh-ed25519");
  put_ssh_string(public_blob, pub);

  // The private section: two equal check words, the key, its comment, and
  // padding 1, 2, 3 ... up to the cipher block size (8 for "none").
  std::string section;
  const std::string check_bytes = crypto::random_bytes(4);
  section += check_bytes;
  section += check_bytes;
  put_ssh_string(section, "ssh-ed25519");
  put_ssh_string(section, pub);
  put_ssh_string(section, seed + pub);
  put_ssh_string(section, comment);
  for (char pad = 1; section.size() % 8 != 0; ++pad) section.push_back(pad);

  std::string body("openssh-key-v1", 14);
  body.push_back('\0');
  put_ssh_string(body, "none");
  put_ssh_string(body, "none");
  put_ssh_string(body, "");
  put_u32(body, 1);
  put_ssh_string(body, public_blob);
  put_ssh_string(body, section);

  std::string b64 = deploy_key_base64(body);
  DeployKey out;
  out.private_pem = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 70) out.private_pem += b64.substr(i, 70) + "\n";
  out.private_pem += "-----END OPENSSH PRIVATE KEY-----\n";
  out.public_line = "ssh-ed25519 " + deploy_key_base64(public_blob) + " " + std::string(comment);

  OPENSSL_cleanse(seed.data(), seed.size());
  OPENSSL_cleanse(section.data(), section.size());
  OPENSSL_cleanse(body.data(), body.size());
  OPENSSL_cleanse(b64.data(), b64.size());
  return out;
}

}  // namespace cvbgp::deploy
