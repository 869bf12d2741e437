/*
 * Builds a CA and a server certificate in memory and hands both back as PEM text. The CA comes
 * first, because its name, key and key identifier go into the server certificate that it signs.
 * Keys, certificates and buffers sit in owning pointers, so they are freed on return, and a
 * failure in a checked OpenSSL call aborts the program.
 */
#include "tests/support/test_pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quillon::test {
namespace {

// Free must return void, which is why the BIO pointer uses BIO_free_all: BIO_free returns an int
// and would not match.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Unlike assert, this also works under NDEBUG, so the OpenSSL calls written inside its argument
// still run.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "test PKI: %s failed\n", what);
    std::abort();
  }
}

PkeyPtr make_key() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

// Some values are computed from the certificates: "hash" needs the public key already set on cert,
// and "keyid:always" needs a subject key identifier on issuer. X509_add_ext stores a copy, so ext
// still frees its own.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr, "X509V3_EXT_conf_nid");
  check(X509_add_ext(cert, ext.get(), -1) == 1, "X509_add_ext");
}

// A null issuer gives a self-signed CA; otherwise issuer and issuer_key must belong together.
X509Ptr make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                  EVP_PKEY* issuer_key, long serial) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // The self-signed case copies the subject as issuer, so the CN must be in place by now.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  if (!issuer) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  }
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// The BIO owns the bytes and they have no terminator, so they are copied by size before it is
// freed.
std::string pem_of(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestPki TestPki::generate(const std::vector<std::string>& dns_names,
                          const std::vector<std::string>& ip_addresses) {
  // Shared by all calls: the first uses 1 and 2, the next 3 and 4. Each CA has the same name, so
  // the serial keeps issuer and serial pairs distinct.
  static long serial = 1;
  PkeyPtr ca_key = make_key();
  X509Ptr ca = make_cert(ca_key.get(), "Quillon Test CA", nullptr, nullptr, serial++);

  PkeyPtr leaf_key = make_key();
  X509Ptr leaf = make_cert(leaf_key.get(), dns_names.empty() ? "test" : dns_names.front(),
                           ca.get(), ca_key.get(), serial++);
  // make_cert signed without the extensions of a leaf; add them and sign again.
  std::string san;
  for (const auto& name : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + name;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  if (!san.empty()) add_extension(leaf.get(), ca.get(), NID_subject_alt_name, san);
  add_extension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) > 0, "X509_sign leaf");

  TestPki pki;
  pki.ca_pem = pem_of(ca.get());
  pki.server.cert_pem = pem_of(leaf.get()) + pki.ca_pem;
  pki.server.key_pem = pem_of(leaf_key.get());
  return pki;
}

}  // namespace quillon::test
