// Certificates made at test start with OpenSSL: a throw-away CA and a server certificate it
// signs, all in memory as PEM text. Nothing is written to disk; nothing is trusted beyond the
// client that is handed `ca_pem`.
#pragma once

#include <string>
#include <vector>

namespace quillon::test {

struct TestCertificate {
  std::string cert_pem;  // the leaf, then the CA certificate that signed it
  std::string key_pem;   // the leaf's private key
};

struct TestPki {
  std::string ca_pem;      // the CA certificate a client should trust
  TestCertificate server;  // valid for `dns_names` and `ip_addresses`, signed by the CA

  // Generates a fresh P-256 CA and server certificate (valid from one hour ago for one day).
  // Aborts the test program when OpenSSL fails: every test using it depends on it.
  static TestPki generate(const std::vector<std::string>& dns_names = {"localhost"},
                          const std::vector<std::string>& ip_addresses = {"127.0.0.1"});
};

}  // namespace quillon::test
