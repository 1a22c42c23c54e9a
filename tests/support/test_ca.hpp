// A certificate authority made for one test (with the openssl program) and
// a server certificate it signed for 127.0.0.1, as PEM files in a folder of
// the caller's. For TLS servers in tests (HttpStub's TLS mode).
#pragma once

#include <string>

namespace cvbgp::test {

struct TestCa {
  std::string ca_file;    // the CA's certificate, what a client trusts
  std::string cert_file;  // the server's certificate for IP 127.0.0.1
  std::string key_file;   // the server's private key

  // Throws std::runtime_error when openssl fails.
  static TestCa make(const std::string& dir);
};

}  // namespace cvbgp::test
