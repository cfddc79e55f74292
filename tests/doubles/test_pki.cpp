/*
 * Builds X.509 certificates and detached CMS signatures in memory with OpenSSL. Make does the work
 * behind both MakeSelfSigned and Issue, which differ only in the issuer they pass. Between calls a
 * certificate travels as DER bytes with a shared key, and is decoded again where OpenSSL needs its
 * own object. Checks go through Require, which throws, so OpenSSL objects sit in owning pointers
 * that free them on the way out.
 */
#include "doubles/test_pki.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace oru::test {
namespace {

// The free function is a template argument, so the pointer types below carry no extra state and
// need no deleter passed in.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
// Frees the stack together with the certificates in it, so whatever is pushed must belong to the
// stack. The wrapper is there because Deleter takes a function of one argument.
void FreeStack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using StackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeStack>>;

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

// The shared pointer lets copies of a TestCertificate use one key; the last copy frees it.
std::shared_ptr<EVP_PKEY> NewKey(KeyType type) {
  EVP_PKEY* key = type == KeyType::kRsa2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  Require(key != nullptr, "key generation");
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// Tells apart just the two kinds NewKey makes: whatever is not RSA counts as P-256.
KeyType TypeOf(EVP_PKEY* key) { return EVP_PKEY_base_id(key) == EVP_PKEY_RSA ? KeyType::kRsa2048 : KeyType::kP256; }

X509Ptr Decode(const std::vector<uint8_t>& der) {
  // d2i_X509 moves the pointer it is given past the bytes read, hence the local one.
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  Require(cert != nullptr, "decoding a certificate");
  return cert;
}

std::vector<uint8_t> Encode(X509* cert) {
  // With a null output i2d_X509 only reports the length; the second call writes into the sized
  // buffer and advances p.
  const int length = i2d_X509(cert, nullptr);
  Require(length > 0, "encoding a certificate");
  std::vector<uint8_t> der(static_cast<size_t>(length));
  unsigned char* p = der.data();
  i2d_X509(cert, &p);
  return der;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Gives the textual values their context: "hash" is computed from the key of cert, "keyid" is
  // taken from the issuer's subject key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Require(extension != nullptr, "making an extension");
  const int added = X509_add_ext(cert, extension, -1);
  // X509_add_ext stores a copy, so ours is freed in either case, before the check below can throw.
  X509_EXTENSION_free(extension);
  Require(added == 1, "adding an extension");
}

// A null issuer_cert and issuer_key mean self-signed. The order matters: the subject comes before
// the issuer name, the key before its identifier, and the signature after everything it covers.
TestCertificate Make(const CertificateSpec& spec, X509* issuer_cert, EVP_PKEY* issuer_key) {
  TestCertificate result{{}, NewKey(spec.key)};
  X509Ptr cert(X509_new());
  Require(cert != nullptr, "a new certificate");
  // The field counts from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  static long serial = 1;
  // The atomic step gives certificates made on several threads different serials; the first one
  // gets 2.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), __atomic_add_fetch(&serial, 1, __ATOMIC_RELAXED));
  Require(ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(spec.not_before)) != nullptr &&
              ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(spec.not_after)) != nullptr,
          "setting the validity");
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const NameEntry& entry : spec.subject) {
    Require(X509_NAME_add_entry_by_txt(name, entry.field.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(entry.value.c_str()), -1, -1, 0) == 1,
            "adding a name entry");
  }
  // A self-signed certificate is its own issuer, so its finished subject is copied into the issuer
  // name.
  X509* issuer = issuer_cert != nullptr ? issuer_cert : cert.get();
  Require(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) == 1, "setting the issuer");
  Require(X509_set_pubkey(cert.get(), result.key.get()) == 1, "setting the key");
  AddExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
  if (issuer_cert != nullptr) AddExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  if (spec.ca) {
    AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  } else {
    AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
  }
  // With neither flag set, the certificate gets no extended key usage at all.
  if (spec.code_signing && spec.server_auth) {
    AddExtension(cert.get(), issuer, NID_ext_key_usage, "codeSigning,serverAuth");
  } else if (spec.code_signing) {
    AddExtension(cert.get(), issuer, NID_ext_key_usage, "codeSigning");
  } else if (spec.server_auth) {
    AddExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
  }
  if (!spec.dns_names.empty()) {
    std::string names;
    // Two names a.test and b.test become "DNS:a.test,DNS:b.test".
    for (const std::string& dns : spec.dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    AddExtension(cert.get(), issuer, NID_subject_alt_name, names.c_str());
  }
  EVP_PKEY* signer = issuer_key != nullptr ? issuer_key : result.key.get();
  // Declared outside the branch so that the unrelated key lives until X509_sign has used it.
  // Issuer name and key identifier still point to the real issuer; only the signature fails to
  // match.
  std::shared_ptr<EVP_PKEY> stranger;
  if (spec.bad_signature) {
    stranger = NewKey(TypeOf(signer));
    signer = stranger.get();
  }
  // X509_sign returns the signature's size, and 0 on failure.
  Require(X509_sign(cert.get(), signer, EVP_sha256()) > 0, "signing");
  result.der = Encode(cert.get());
  return result;
}

}  // namespace

TestCertificate MakeSelfSigned(const CertificateSpec& spec) { return Make(spec, nullptr, nullptr); }

TestCertificate Issue(const CertificateSpec& spec, const TestCertificate& issuer) {
  // Make only borrows the decoded issuer, which must live until it returns.
  X509Ptr issuer_cert = Decode(issuer.der);
  return Make(spec, issuer_cert.get(), issuer.key.get());
}

std::vector<uint8_t> SignDetached(const std::vector<uint8_t>& content, const TestCertificate& signer,
                                  const std::vector<TestCertificate>& chain) {
  X509Ptr cert = Decode(signer.der);
  StackPtr extra(sk_X509_new_null());
  for (const TestCertificate& c : chain) {
    X509Ptr decoded = Decode(c.der);
    Require(sk_X509_push(extra.get(), decoded.get()) > 0, "adding a chain certificate");
    // The stack owns the certificate once the push succeeded. Releasing it earlier would leak it
    // on a throw, and not releasing it would free it twice.
    decoded.release();
  }
  BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  // CMS_DETACHED leaves the content out of the result; CMS_BINARY signs the bytes as they are,
  // without converting line ends.
  CmsPtr cms(CMS_sign(cert.get(), signer.key.get(), extra.get(), data.get(), CMS_DETACHED | CMS_BINARY));
  Require(cms != nullptr, "signing bytes");
  BioPtr out(BIO_new(BIO_s_mem()));
  Require(i2d_CMS_bio(out.get(), cms.get()) == 1, "encoding a signature");
  char* bytes = nullptr;
  const long length = BIO_get_mem_data(out.get(), &bytes);
  // The bytes still belong to the BIO, so they are copied before it goes.
  return std::vector<uint8_t>(bytes, bytes + length);
}

std::string ToPem(const std::vector<uint8_t>& der) {
  // Decoding first makes bytes that are no certificate throw instead of being wrapped as PEM.
  X509Ptr cert = Decode(der);
  BioPtr out(BIO_new(BIO_s_mem()));
  Require(out != nullptr && PEM_write_bio_X509(out.get(), cert.get()) == 1, "writing PEM");
  char* text = nullptr;
  const long length = BIO_get_mem_data(out.get(), &text);
  return std::string(text, static_cast<size_t>(length));
}

int64_t UnixTime(int year, int month, int day) {
  // tm counts years from 1900 and months from 0, and timegm reads it as UTC whatever the local
  // zone. For 1970, 1, 2 the fields are 70, 0 and 2, and the result is 86400.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  return static_cast<int64_t>(timegm(&tm));
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Require(in.good(), "opening a file to read");
  // In one read: the signed programs of the tests are megabytes long.
  in.seekg(0, std::ios::end);
  // The position at the end is the file's size.
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0, std::ios::beg);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Reading exactly the file's size does not set the end-of-file flag, so a short read shows up
  // here. An empty file gives an empty vector.
  Require(in.good() || bytes.empty(), "reading a file");
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // An existing file is replaced. If opening fails, the stream stays failed through the write and
  // the check below throws.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  Require(out.good(), "writing a file");
}

}  // namespace oru::test
