#include "support/test_ca.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace cvbgp::test {

namespace {

void test_ca_run(const std::string& command) {
  // Every word here is the test's own (a scratch folder's paths), none outside input.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("openssl failed: " + command);
}

}  // namespace

TestCa TestCa::make(const std::string& dir) {
  TestCa ca{.ca_file = dir + "/ca.pem", .cert_file = dir + "/server.pem", .key_file = dir + "/server.key"};
  const std::string ca_key = dir + "/ca.key";
  const std::string csr = dir + "/server.csr";
  const std::string ext = dir + "/server.ext";
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  test_ca_run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=cv-bgp test CA' "
              "-keyout '" + ca_key + "' -out '" + ca.ca_file + "'");
  test_ca_run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=127.0.0.1' -keyout '" +
              ca.key_file + "' -out '" + csr + "'");
  test_ca_run("openssl x509 -req -days 2 -in '" + csr + "' -CA '" + ca.ca_file + "' -CAkey '" + ca_key +
              "' -CAcreateserial -extfile '" + ext + "' -out '" + ca.cert_file + "'");
  return ca;
}

}  // namespace cvbgp::test
