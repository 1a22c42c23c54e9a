// An RSA 4096 key pair written for SSH logins: the private key as PKCS#1 PEM
// ("RSA PRIVATE KEY", mode 0600, replacing an older file through a synced
// temporary file) in a directory created with mode 0700, and the public key
// as one authorized-keys line. Blocking: run it on a worker pool.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace cvbgp::crypto {

struct RsaKeyFile {
  std::string private_key_path;
  std::string public_key;  // "ssh-rsa <base64>", no comment, no line end
};

// `file_name` is a plain name inside `key_dir`, checked by the caller.
// Errors name their step: "create key dir: ...", "generate key: ...",
// "write private key: ...", "convert public key: ...".
base::Result<RsaKeyFile> write_rsa_key_file(std::string_view key_dir, std::string_view file_name);

}  // namespace cvbgp::crypto
