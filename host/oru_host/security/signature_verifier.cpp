/*
 * Checks a detached CMS signature over a file and the signer's chain to a set of pinned roots,
 * using OpenSSL. The signature comes from a ".p7s" file beside the checked file or, failing that,
 * from the end of the file itself. The content is then streamed through a custom BIO, and after
 * the digest the signer's key usage and chain are checked in that order, each step with its own
 * code. VerifyFile turns exceptions into codes, and VerifySignatureByFilename maps those codes to
 * a verdict with flags and text.
 */
#include "oru_host/security/signature_verifier.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "oru_host/framework/file_factory.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/security/certificates.h"
#include "win32/system/crt_time.h"
#include "win32/system/last_error.h"

namespace oru_host {
namespace {

// The free function is a template argument, so the unique_ptr stores no function pointer and
// cannot be built with the wrong one.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
void FreeBio(BIO* b) { BIO_free_all(b); }
void FreeX509Stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
void FreeStackOnly(STACK_OF(X509) * s) { sk_X509_free(s); }
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, FreeBio>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeX509Stack>>;
// A stack whose certificates belong to someone else.
using X509ViewStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeStackOnly>>;

// Accepts exactly one DER certificate: d2i_X509 moves `p` past what it parsed, so bytes left over
// after the certificate make the result null.
X509Ptr Decode(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (cert != nullptr && p != der.data() + der.size()) cert.reset();
  return cert;
}

// The bytes of a file object as a BIO source, read from its start.
struct IoSource {
  oru::IIO* io;
  uint64_t left = UINT64_MAX;  // the signed part ends before an appended signature
  oru::result_t failure = 0;
};

// Returns 0 at the end of the signed part and -1 on a read error. OpenSSL passes on only that the
// read failed, so the file's own code is kept in `failure` for Verify to return.
int ReadIo(BIO* bio, char* buffer, int size) {
  auto* source = static_cast<IoSource*>(BIO_get_data(bio));
  if (source == nullptr || size <= 0 || source->left == 0) return 0;
  uint32_t read = 0;
  // Never asks past the signed part: with 100 bytes left and a buffer of 4096, it reads at most
  // 100.
  const uint32_t asked = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(size), source->left));
  const oru::result_t rc = source->io->Read(buffer, asked, &read);
  if (rc < 0) {
    source->failure = rc;
    return -1;
  }
  source->left -= read;
  return static_cast<int>(read);
}

long ControlIo(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// Built once, on first use, and shared by all verifications; a failed allocation stays null, which
// Verify checks before using it.
BIO_METHOD* IoMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "oru file object");
    if (m != nullptr) {
      BIO_meth_set_read(m, &ReadIo);
      BIO_meth_set_ctrl(m, &ControlIo);
    }
    return m;
  }();
  return method;
}

// The path of the open file behind a file object.
bool PathOf(oru::IIO* file, std::u16string* path) {
  oru::objptr_t<oru::INativeFile> native;
  if (file->QueryInterface(oru::INativeFile::iid, native.put_void()) < 0 || !native) return false;
  win32::HANDLE handle = nullptr;
  if (native->GetNativeHandle(&handle) < 0) return false;
  std::u16string buffer(win32::MAX_PATH, u'\0');
  // When the buffer is too small, the call returns the size needed, terminator included; when it
  // fits, the length without it. So the first pass may only learn the size, and the second uses a
  // buffer of that size. A path that still does not fit then counts as a failure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const win32::DWORD n = win32::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<win32::DWORD>(buffer.size()), 0);
    if (n == 0) return false;
    if (n < buffer.size()) {
      buffer.resize(n);
      *path = std::move(buffer);
      return true;
    }
    buffer.assign(n, u'\0');
  }
  return false;
}

bool ReadWholeFile(const std::u16string& path, std::vector<uint8_t>* bytes) {
  const win32::HANDLE file = win32::CreateFileW(path.c_str(), win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                                win32::OPEN_EXISTING, 0, nullptr);
  if (file == win32::INVALID_HANDLE_VALUE) return false;
  int64_t size = 0;
  // Empty and oversized files are refused before anything is allocated.
  bool ok = win32::GetFileSizeEx(file, &size) && size > 0 && size <= kMaxSignatureFileSize;
  if (ok) {
    bytes->resize(static_cast<size_t>(size));
    win32::DWORD read = 0;
    // A short read counts as failure, so a partly read signature never reaches the parser.
    ok = win32::ReadFile(file, bytes->data(), static_cast<win32::DWORD>(size), &read, nullptr) && read == static_cast<win32::DWORD>(size);
  }
  win32::CloseHandle(file);
  return ok;
}

// Sorts OpenSSL's chain errors into three codes: outside the validity period, no path to a pinned
// root, and everything else.
oru::result_t ChainFailure(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kCertExpired;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return kCertUntrustedRoot;
    default:
      return kCertChaining;
  }
}

bool HasCodeSigningUsage(X509* cert) {
  const uint32_t flags = X509_get_extension_flags(cert);
  // The extension must be present as well as list code signing: OpenSSL reports all usage bits set
  // when a certificate has no extended key usage, so the bit test alone would accept it.
  if ((flags & EXFLAG_XKUSAGE) == 0 || (X509_get_extended_key_usage(cert) & XKU_CODE_SIGN) == 0) return false;
  // Key usage is optional, but where it is present it must allow digital signatures.
  return (flags & EXFLAG_KUSAGE) == 0 || (X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE) != 0;
}

// Subject and issuer as the certificate layer writes names.
bool DescribeSigner(X509* cert, SignatureInfo* info) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  if (length <= 0) return false;
  const win32::PCCERT_CONTEXT context =
      win32::CertCreateCertificateContext(win32::X509_ASN_ENCODING, der, static_cast<win32::DWORD>(length));
  OPENSSL_free(der);
  if (context == nullptr) return false;
  auto name_text = [](const win32::CERT_NAME_BLOB& name, oru::string16_t* out) {
    // The first call only asks for the size, which counts the terminator; the text is therefore
    // assigned with one character less.
    const win32::DWORD size = win32::CertNameToStrW(win32::X509_ASN_ENCODING, &name, win32::CERT_X500_NAME_STR, nullptr, 0);
    if (size == 0) return false;
    std::u16string text(size, u'\0');
    win32::CertNameToStrW(win32::X509_ASN_ENCODING, &name, win32::CERT_X500_NAME_STR, text.data(), size);
    out->assign(text.data(), size - 1);
    return true;
  };
  const bool ok = name_text(context->pCertInfo->Subject, &info->subject) &&
                  name_text(context->pCertInfo->Issuer, &info->issuer);
  win32::CertFreeCertificateContext(context);
  return ok;
}

// A signature appended to the file itself: the CMS, then its length (four
// bytes, little endian) and kAppendedSignatureMagic. `content` is the size of
// the signed part before it. False when the file carries none.
bool ReadAppendedSignature(oru::IIO* file, std::vector<uint8_t>* signature, uint64_t* content) {
  uint64_t size = 0;
  // This also keeps the subtractions of the trailer size below from wrapping around.
  if (file->GetSize(&size) < 0 || size < kAppendedSignatureTrailerSize) return false;
  uint8_t trailer[kAppendedSignatureTrailerSize];
  uint64_t position = 0;
  uint32_t read = 0;
  if (file->Seek(oru::IIO::kBegin, static_cast<int64_t>(size - sizeof(trailer)), &position) < 0 ||
      file->Read(trailer, sizeof(trailer), &read) < 0 || read != sizeof(trailer) ||
      std::memcmp(trailer + 4, kAppendedSignatureMagic, sizeof(trailer) - 4) != 0) {
    return false;
  }
  // Least significant byte first: the bytes 10 02 00 00 (hex) give 0x210, or 528.
  const uint32_t length = static_cast<uint32_t>(trailer[0]) | static_cast<uint32_t>(trailer[1]) << 8 |
                          static_cast<uint32_t>(trailer[2]) << 16 | static_cast<uint32_t>(trailer[3]) << 24;
  // The signature must fit in front of the trailer; otherwise the content size would wrap around
  // to a huge number.
  if (length == 0 || length > kMaxSignatureFileSize || length > size - sizeof(trailer)) return false;
  *content = size - sizeof(trailer) - length;
  signature->resize(length);
  if (file->Seek(oru::IIO::kBegin, static_cast<int64_t>(*content), &position) < 0 ||
      file->Read(signature->data(), length, &read) < 0 || read != length) {
    return false;
  }
  return true;
}

}  // namespace

oru::objptr_t<SignatureVerifier> SignatureVerifier::Create(const std::vector<std::vector<uint8_t>>& trusted_roots) {
  for (const auto& der : trusted_roots) {
    // Refuses a bad root at creation, so that Verify, which decodes the roots again on each call,
    // does not meet one.
    if (Decode(der) == nullptr) throw std::invalid_argument("SignatureVerifier: a trusted root does not decode");
  }
  return oru::objptr_t<SignatureVerifier>(new SignatureVerifier(trusted_roots));
}

oru::result_t SignatureVerifier::VerifySignatureByFilename(const char16_t* path, const SignatureVerificationParams&,
                                                           SignatureVerificationResult* result) {
  if (path == nullptr || result == nullptr) return oru::eInvalidArgument;
  // Cleared before the file is opened, so a failure returned below carries no flags or text from
  // an earlier call.
  result->flags = 0;
  result->text.clear();
  oru::objptr_t<oru::IIO> file;
  const oru::result_t opened = CreateFileFactory()->Open(path, oru::IFileFactory::kRead, win32::FILE_SHARE_READ,
                                                         win32::OPEN_EXISTING, win32::FILE_ATTRIBUTE_NORMAL,
                                                         file.put());
  if (oru::Failed(opened)) return opened;
  SignatureInfo signer;
  const oru::result_t rc = VerifyFile(file.get(), &signer, nullptr);
  // Three kinds of answer: 0 for a verified file, 1 for a file that was judged and turned down,
  // with the reason in `result`, and a failure code when no judgement was possible, such as a read
  // error.
  switch (rc) {
    case 0:
      return 0;
    case kCertUntrustedRoot:
    case kCertChaining:
      // Only these two codes mean that the digest matched but the chain did not lead to a pinned
      // root; an expired certificate is reported with the invalid signatures below.
      result->flags = kSignedButUntrusted;
      result->text = u"the signer does not chain to a pinned root";
      return 1;
    case kTrustNoSignature:
      result->flags = kNoTrustedCertificate;
      result->text = u"no signature";
      return 1;
    case kTrustBadDigest:
    case kCertExpired:
    case kCertWrongUsage:
      result->flags = kNoTrustedCertificate;
      result->text = u"the signature is not valid";
      return 1;
    default:
      // A positive code that is not listed above must not pass for a verdict, so it becomes
      // eUnexpected.
      return oru::Failed(rc) ? rc : oru::eUnexpected;
  }
}

oru::result_t SignatureVerifier::VerifyFile(oru::IIO* file, SignatureInfo* signer, SignatureInfo* countersigner) {
  if (file == nullptr || signer == nullptr) return oru::eInvalidArgument;
  oru::result_t rc;
  // No exception leaves this method; callers get a result code whatever the check throws.
  try {
    rc = Verify(file, signer);
  } catch (const std::bad_alloc&) {
    rc = oru::eOutOfMemory;
  } catch (...) {
    rc = oru::eUnexpected;
  }
  // The library's error queue is per thread; leave it as it was found.
  ERR_clear_error();
  if (rc != 0) {
    // The code is also left as the thread's last error, for callers that look there.
    win32::SetLastError(static_cast<win32::DWORD>(rc));
    return rc;
  }
  // Countersignatures are not examined: on success the caller gets an empty description, and on
  // failure the argument is not touched.
  if (countersigner != nullptr) *countersigner = SignatureInfo();
  return rc;
}

oru::result_t SignatureVerifier::Verify(oru::IIO* file, SignatureInfo* signer) {
  std::u16string path;
  std::vector<uint8_t> signature;
  // Stays at the maximum when the signature comes from the separate file, which makes the whole
  // file the signed content.
  uint64_t content_size = UINT64_MAX;
  if (!PathOf(file, &path) || !ReadWholeFile(path + u".p7s", &signature)) {
    // A downloaded file arrives alone, its signature behind it.
    if (!ReadAppendedSignature(file, &signature, &content_size)) return kTrustNoSignature;
  }

  // The BIO reads straight from `signature` without copying it, so the vector must stay unchanged
  // while the BIO is in use.
  BioPtr signature_bio(BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size())));
  if (signature_bio == nullptr) return oru::eOutOfMemory;
  CmsPtr cms(d2i_CMS_bio(signature_bio.get(), nullptr));
  // A CMS that carries its own content is refused: its signature would speak for the embedded
  // bytes and not for this file.
  if (cms == nullptr || CMS_is_detached(cms.get()) != 1) return kTrustNoSignature;

  uint64_t position = 0;
  // Looking for an appended signature moves the file position, and the digest must start at the
  // first byte.
  const oru::result_t seek = file->Seek(oru::IIO::kBegin, 0, &position);
  if (seek < 0) return seek;
  IoSource source{file, content_size};
  if (IoMethod() == nullptr) return oru::eOutOfMemory;
  BioPtr content(BIO_new(IoMethod()));
  if (content == nullptr) return oru::eOutOfMemory;
  BIO_set_data(content.get(), &source);
  // A custom BIO starts out uninitialised, and OpenSSL refuses to read from it until this is set.
  BIO_set_init(content.get(), 1);
  // The chain is checked below against the pinned roots, for code signing.
  const int verified = CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                                  CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY | CMS_NOCRL);
  // Tested before the verdict, because a read error also makes CMS_verify fail and would otherwise
  // be reported as a bad digest.
  if (source.failure < 0) return source.failure;
  if (verified != 1) return kTrustBadDigest;

  // Asked for only after CMS_verify has succeeded, which is what ties the signers to their
  // certificates. The certificates belong to `cms`, so only the stack itself is freed.
  X509ViewStackPtr signers(CMS_get0_signers(cms.get()));
  // Exactly one signer is accepted, since there is one description to fill in and one chain to
  // check.
  if (signers == nullptr || sk_X509_num(signers.get()) != 1) return kTrustNoSignature;
  X509* signing = sk_X509_value(signers.get(), 0);
  if (!HasCodeSigningUsage(signing)) return kCertWrongUsage;

  StorePtr store(X509_STORE_new());
  if (store == nullptr) return oru::eOutOfMemory;
  for (const auto& der : m_roots) {
    X509Ptr root = Decode(der);
    // The store takes its own reference, so `root` may go at the end of each round.
    if (root == nullptr || X509_STORE_add_cert(store.get(), root.get()) != 1) return oru::eOutOfMemory;
  }
  // The certificates inside the signature serve only as possible intermediates; trust comes from
  // the store alone. The stack may be null when the CMS carries none.
  X509StackPtr untrusted(CMS_get1_certs(cms.get()));
  StoreCtxPtr context(X509_STORE_CTX_new());
  if (context == nullptr || X509_STORE_CTX_init(context.get(), store.get(), signing, untrusted.get()) != 1) {
    return oru::eOutOfMemory;
  }
  // The code-signing usage was tested on the signer above, so the chain check is not tied to
  // another purpose.
  X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY);
  // Validity is judged at the present time and not at the time of signing, so a file that verified
  // earlier can later answer kCertExpired.
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(context.get()), static_cast<time_t>(win32::_time64(nullptr)));
  if (X509_verify_cert(context.get()) != 1) return ChainFailure(X509_STORE_CTX_get_error(context.get()));

  // Filled in a local first, so `signer` is written only when every check has passed.
  SignatureInfo described;
  if (!DescribeSigner(signing, &described)) return kTrustNoSignature;
  *signer = std::move(described);
  return oru::sOk;
}

}  // namespace oru_host
