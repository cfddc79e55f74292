// The local machine's chain engine and the SSL chain policy, over OpenSSL's
// verification: OpenSSL builds the chain and reports every fault through the
// verify callback, which records it against its element instead of stopping.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "win32/security/certificates.h"
#include "win32/security/certificates_internal.h"
#include "win32/security/identity_internal.h"
#include "win32/system/bytes_less.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

// Seconds from the FILETIME epoch (1601) to the Unix epoch (1970).
constexpr int64_t kUnixEpochSeconds = 11644473600;
// The "any extended key usage" identifier, in the dotted form that UsagesOf returns.
constexpr const char* kAnyUsage = "2.5.29.37.0";

// The free function is a template argument, so the deleter has no state and the owning pointers
// stay as small as raw ones.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
// Frees the stack and drops one reference on each certificate in it, so whatever is pushed must
// hand over a reference.
void FreeStack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using StackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeStack>>;
void FreeUsage(EXTENDED_KEY_USAGE* u) { sk_ASN1_OBJECT_pop_free(u, ASN1_OBJECT_free); }
using UsagePtr = std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE, FreeUsage>>;

// Two answers for one certificate: `cached` is used when the caller asks for cache-only checking,
// `online` otherwise.
struct Revocation {
  RevocationStatus online;
  RevocationStatus cached;
};

// Process-wide settings, guarded by the mutex. Roots without a value mean the host's trust store,
// whereas an empty list means that no root is trusted. Revocations are keyed by the certificate's
// full DER encoding.
struct EngineSettings {
  std::mutex mutex;
  std::optional<std::vector<std::vector<BYTE>>> roots;
  std::map<std::vector<BYTE>, Revocation, BytesLess> revocations;
  bool verify_signatures = true;
};

EngineSettings& Settings() {
  // Deliberately never destroyed, so that calls made during process exit still find it.
  static EngineSettings* settings = new EngineSettings;
  return *settings;
}

// Owns everything a returned chain points at. The context points to simple_pointer, that to the
// simple chain, that to element_pointers, and those into elements. As the pointers lead back into
// the same object, it must stay at one address, and elements must not be resized once they are
// taken.
struct ChainHolder {
  CERT_CHAIN_CONTEXT context{};
  CERT_SIMPLE_CHAIN simple{};
  CERT_SIMPLE_CHAIN* simple_pointer = nullptr;
  std::vector<CERT_CHAIN_ELEMENT> elements;
  std::vector<CERT_CHAIN_ELEMENT*> element_pointers;
  ~ChainHolder() {
    for (const CERT_CHAIN_ELEMENT& e : elements) CertFreeCertificateContext(e.pCertContext);
  }
};

// The chains handed out and not yet freed, by the address the caller holds. A pointer can thus be
// looked up here before anything is read through it.
struct Chains {
  std::mutex mutex;
  std::map<PCCERT_CHAIN_CONTEXT, std::unique_ptr<ChainHolder>> live;
};

Chains& TheChains() {
  static Chains* chains = new Chains;
  return *chains;
}

X509Ptr Decode(const BYTE* bytes, size_t size) {
  // d2i_X509 advances the pointer it is given, hence the copy. Bytes that do not parse give null.
  const unsigned char* p = bytes;
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(size)));
}

// What OpenSSL reported, by depth.
struct Faults {
  bool verify_signatures = true;
  // Depth 0 is the leaf, so a depth is also the index of the element in the finished chain.
  std::map<int, DWORD> by_depth;
  // Kept apart from the depths because it is charged to the top element, which is known only once
  // the chain is built.
  bool untrusted_root = false;
};

// Leads the verify callback to the record of the call running on this thread. It is set only
// around X509_verify_cert, and calls on other threads have their own.
thread_local Faults* t_faults = nullptr;

// Translates an OpenSSL error into trust status bits for the element at fault. Trust anchor errors
// give no bits here and set untrusted_root instead.
DWORD StatusOf(int error, Faults& faults) {
  switch (error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      // With the signature check switched off, a bad signature leaves no trace in the status.
      return faults.verify_signatures ? CERT_TRUST_IS_NOT_SIGNATURE_VALID : CERT_TRUST_NO_ERROR;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      faults.untrusted_root = true;
      return CERT_TRUST_NO_ERROR;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return CERT_TRUST_INVALID_EXTENSION;
    default:
      // Takes every error not listed above, such as an invalid CA or an exceeded path length.
      return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
  }
}

int RecordFault(int ok, X509_STORE_CTX* ctx) {
  // OpenSSL also calls back for certificates that pass, with ok set to 1; those are ignored.
  if (ok == 0 && t_faults != nullptr) {
    const int depth = X509_STORE_CTX_get_error_depth(ctx);
    // One depth can be reported several times, so the bits add up: an expired certificate with a
    // bad signature keeps both.
    t_faults->by_depth[depth] |= StatusOf(X509_STORE_CTX_get_error(ctx), *t_faults);
  }
  // Returning 1 tells OpenSSL to carry on, which lets a single run collect the faults of the whole
  // chain.
  return 1;
}

// Builds the store of trusted roots, or gives null on failure. One root that does not decode fails
// the whole store.
StorePtr MakeRootStore(const std::optional<std::vector<std::vector<BYTE>>>& roots) {
  StorePtr store(X509_STORE_new());
  if (store == nullptr) return nullptr;
  if (!roots.has_value()) {
    if (X509_STORE_set_default_paths(store.get()) != 1) return nullptr;
    return store;
  }
  for (const auto& der : *roots) {
    X509Ptr root = Decode(der.data(), der.size());
    // The store takes its own reference, so `root` may drop its one at the end of each round.
    if (root == nullptr || X509_STORE_add_cert(store.get(), root.get()) != 1) return nullptr;
  }
  return store;
}

std::vector<std::string> UsagesOf(X509* cert, bool* present) {
  std::vector<std::string> result;
  // The caller needs `present` because a certificate without the extension is treated differently
  // from one whose list lacks the usage.
  UsagePtr usage(static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
  *present = usage != nullptr;
  if (usage == nullptr) return result;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usage.get()); ++i) {
    char oid[128];
    // The last argument asks for dotted numbers rather than names, to match the identifiers
    // callers request. The return value is the full length even when the text was cut, so an
    // identifier that does not fit is left out.
    const int n = OBJ_obj2txt(oid, sizeof(oid), sk_ASN1_OBJECT_value(usage.get(), i), 1);
    if (n > 0 && n < static_cast<int>(sizeof(oid))) result.emplace_back(oid, static_cast<size_t>(n));
  }
  return result;
}

// Tests the certificate's extended key usages against the request. An empty request, a certificate
// without the extension and one that lists "any usage" all pass.
bool ValidForUsage(X509* cert, const CERT_USAGE_MATCH& requested) {
  if (requested.Usage.cUsageIdentifier == 0) return true;
  bool present = false;
  const std::vector<std::string> usages = UsagesOf(cert, &present);
  if (!present) return true;
  const std::set<std::string> has(usages.begin(), usages.end());
  if (has.count(kAnyUsage) != 0) return true;
  bool all = true;
  bool any = false;
  for (DWORD i = 0; i < requested.Usage.cUsageIdentifier; ++i) {
    const char* id = requested.Usage.rgpszUsageIdentifier[i];
    // A null identifier counts as not found, which fails an AND match but not an OR match with
    // another hit.
    const bool found = id != nullptr && has.count(id) != 0;
    all = all && found;
    any = any || found;
  }
  // If A and B are requested and the certificate lists only A, the OR type passes and any other
  // type fails.
  return requested.dwType == USAGE_MATCH_TYPE_OR ? any : all;
}

DWORD RevocationFault(RevocationStatus status) {
  switch (status) {
    case RevocationStatus::kRevoked:
      return CERT_TRUST_IS_REVOKED;
    case RevocationStatus::kOffline:
      // Offline sets two bits. The policy check looks for the offline one first, so this case ends
      // as CRYPT_E_REVOCATION_OFFLINE.
      return CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    case RevocationStatus::kGood:
      break;
  }
  return CERT_TRUST_NO_ERROR;
}

std::vector<BYTE> Encode(X509* cert) {
  // The first call only measures. The second writes and advances its pointer, which is why it gets
  // a copy. A failed measurement gives an empty vector.
  const int length = i2d_X509(cert, nullptr);
  if (length <= 0) return {};
  std::vector<BYTE> der(static_cast<size_t>(length));
  unsigned char* p = der.data();
  i2d_X509(cert, &p);
  return der;
}

// Compares names only and does not check that the certificate signed itself.
bool IsSelfIssued(X509* cert) { return X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0; }

constexpr DWORD kRevocationFlags = CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                                   CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT |
                                   CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;

// Which elements a revocation flag covers; the cache-only modifier alone
// covers the whole chain.
bool RevocationApplies(DWORD flags, int index, bool is_top) {
  if ((flags & kRevocationFlags) == 0) return false;
  if ((flags & CERT_CHAIN_REVOCATION_CHECK_CHAIN) != 0) return true;
  // In a chain of three, elements 0 and 1 are checked and 2 is not. A chain of one is still
  // checked, since its top is also the end certificate.
  if ((flags & CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT) != 0) return !is_top || index == 0;
  if ((flags & CERT_CHAIN_REVOCATION_CHECK_END_CERT) != 0) return index == 0;
  return true;
}

}  // namespace

// Builds the chain, gives each element its status and registers the result for
// CertFreeCertificateChain. A chain with faults still returns kTrue: they are in TrustStatus, and
// kFalse means that no chain was made.
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, const FILETIME* time,
                             HCERTSTORE additional, const CERT_CHAIN_PARA* para, DWORD flags, void* reserved,
                             PCCERT_CHAIN_CONTEXT* chain) noexcept {
  // Cleared before anything can fail, so the caller never keeps a stale pointer.
  if (chain != nullptr) *chain = nullptr;
  if (FailOnDemand("CertGetCertificateChain")) return kFalse;
  if (IsCallLogActive()) {
    char entry[64];
    std::snprintf(entry, sizeof(entry), "CertGetCertificateChain 0x%08X", static_cast<unsigned>(flags));
    LogCall(entry);
  }
  if (chain == nullptr || certificate == nullptr || para == nullptr ||
      (engine != HCCE_LOCAL_MACHINE && engine != HCCE_CURRENT_USER) || !detail::IsLiveCertificateContext(certificate)) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  try {
    EngineSettings& settings = Settings();
    std::optional<std::vector<std::vector<BYTE>>> roots;
    std::map<std::vector<BYTE>, Revocation, BytesLess> revocations;
    Faults faults;
    {
      // The settings are copied so that verification runs without the lock; a change made
      // meanwhile affects only later calls.
      std::lock_guard lock(settings.mutex);
      roots = settings.roots;
      revocations = settings.revocations;
      faults.verify_signatures = settings.verify_signatures;
    }
    X509Ptr leaf = Decode(certificate->pbCertEncoded, certificate->cbCertEncoded);
    StackPtr untrusted(sk_X509_new_null());
    if (leaf == nullptr || untrusted == nullptr) throw std::bad_alloc();
    for (const auto& der : detail::StoreCertificates(additional)) {
      X509Ptr intermediate = Decode(der.data(), der.size());
      if (intermediate == nullptr || sk_X509_push(untrusted.get(), intermediate.get()) <= 0) throw std::bad_alloc();
      // The stack owns the certificate once the push has succeeded. Releasing earlier would leak
      // it on failure, and not releasing would free it twice.
      intermediate.release();
    }
    StorePtr store = MakeRootStore(roots);
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (store == nullptr || ctx == nullptr || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
      throw std::bad_alloc();
    }
    const uint64_t now = time != nullptr ? FileTimeToUint64(*time) : GetClock().SystemTimeAsFileTime();
    // FILETIME counts 100 ns units, so dividing by 10,000,000 gives seconds: 116444736000000000
    // becomes 11644473600, and less the epoch offset that is Unix time 0.
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()),
                               static_cast<time_t>(static_cast<int64_t>(now / 10'000'000) - kUnixEpochSeconds));
    X509_STORE_CTX_set_verify_cb(ctx.get(), &RecordFault);
    t_faults = &faults;
    // The return value is not needed, because RecordFault has noted each fault by depth.
    X509_verify_cert(ctx.get());
    // `faults` is a local of this call, so the pointer to it must not outlast the verification.
    t_faults = nullptr;
    // This takes its own references, leaving the chain independent of the context.
    StackPtr built(X509_STORE_CTX_get1_chain(ctx.get()));
    if (built == nullptr || sk_X509_num(built.get()) == 0) throw std::bad_alloc();

    auto holder = std::make_unique<ChainHolder>();
    const int count = sk_X509_num(built.get());
    holder->elements.resize(static_cast<size_t>(count));
    const bool cache_only = (flags & CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY) != 0;
    DWORD all = 0;
    for (int i = 0; i < count; ++i) {
      X509* cert = sk_X509_value(built.get(), i);
      const std::vector<BYTE> der = Encode(cert);
      CERT_CHAIN_ELEMENT& element = holder->elements[static_cast<size_t>(i)];
      element.cbSize = sizeof(CERT_CHAIN_ELEMENT);
      element.pCertContext = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
      if (element.pCertContext == nullptr) throw std::bad_alloc();
      DWORD status = faults.by_depth.count(i) != 0 ? faults.by_depth[i] : 0;
      if (!ValidForUsage(cert, para->RequestedUsage)) status |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
      const bool is_top = i == count - 1;
      if (is_top && faults.untrusted_root) {
        // A self-signed root missing from the store gets only the untrusted bit. A chain that ends
        // at an intermediate whose issuer was not found gets the partial bit too.
        status |= CERT_TRUST_IS_UNTRUSTED_ROOT;
        if (!IsSelfIssued(cert)) status |= CERT_TRUST_IS_PARTIAL_CHAIN;
      }
      if (RevocationApplies(flags, i, is_top)) {
        auto found = revocations.find(der);
        // A certificate with no entry adds no fault, the same as one marked good.
        if (found != revocations.end()) status |= RevocationFault(cache_only ? found->second.cached : found->second.online);
      }
      element.TrustStatus.dwErrorStatus = status;
      // The chain's own status is the union of its elements' bits.
      all |= status;
    }
    // Addresses are taken only now that elements has its final size.
    for (CERT_CHAIN_ELEMENT& e : holder->elements) holder->element_pointers.push_back(&e);
    holder->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
    holder->simple.TrustStatus.dwErrorStatus = all;
    holder->simple.cElement = static_cast<DWORD>(count);
    holder->simple.rgpElement = holder->element_pointers.data();
    holder->simple_pointer = &holder->simple;
    holder->context.cbSize = sizeof(CERT_CHAIN_CONTEXT);
    holder->context.TrustStatus.dwErrorStatus = all;
    holder->context.cChain = 1;
    holder->context.rgpChain = &holder->simple_pointer;
    // Taken before the holder is moved. Moving the unique_ptr leaves the object where it is, so
    // the address stays right both as key and as result.
    PCCERT_CHAIN_CONTEXT result = &holder->context;
    Chains& chains = TheChains();
    std::lock_guard lock(chains.mutex);
    chains.live.emplace(result, std::move(holder));
    *chain = result;
    return kTrue;
  } catch (const std::invalid_argument&) {
    t_faults = nullptr;
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  } catch (...) {
    t_faults = nullptr;
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) noexcept {
  if (chain == nullptr) return;
  // Declared before the lock, so it is destroyed after it: the certificate contexts are released
  // with the mutex already free.
  std::unique_ptr<ChainHolder> freed;
  Chains& chains = TheChains();
  std::lock_guard lock(chains.mutex);
  auto found = chains.live.find(chain);
  // A chain that is unknown or already freed is ignored.
  if (found == chains.live.end()) return;
  freed = std::move(found->second);
  chains.live.erase(found);
}

// Judges a finished chain for SSL. kTrue means only that a verdict was reached; the verdict is
// status->dwError, where 0 means accepted.
BOOL CertVerifyCertificateChainPolicy(uintptr_t policy, PCCERT_CHAIN_CONTEXT chain,
                                      const CERT_CHAIN_POLICY_PARA* para, CERT_CHAIN_POLICY_STATUS* status) noexcept {
  if (FailOnDemand("CertVerifyCertificateChainPolicy")) return kFalse;
  LogCall("CertVerifyCertificateChainPolicy");
  {
    Chains& chains = TheChains();
    std::lock_guard lock(chains.mutex);
    // The lookup by address comes before the first read through `chain`, so a pointer that is not
    // live is rejected unread.
    if (policy != CERT_CHAIN_POLICY_SSL || status == nullptr || chains.live.count(chain) == 0 ||
        chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
      SetLastError(kErrorInvalidParameter);
      return kFalse;
    }
  }
  status->dwError = 0;
  status->lChainIndex = -1;
  status->lElementIndex = -1;
  const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];

  // The first element carrying any of `bits`, in chain order.
  const auto find = [&](DWORD bits, DWORD error) {
    for (DWORD i = 0; i < simple.cElement; ++i) {
      if ((simple.rgpElement[i]->TrustStatus.dwErrorStatus & bits) != 0) {
        status->dwError = error;
        status->lChainIndex = 0;
        status->lElementIndex = static_cast<LONG>(i);
        return true;
      }
    }
    return false;
  };
  // The order sets which fault is reported when there are several, and the search stops at the
  // first hit. An expired leaf under an untrusted root gives CERT_E_UNTRUSTEDROOT with the index
  // of the top element.
  if (find(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_UNTRUSTEDROOT) ||
      find(CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE) ||
      find(CERT_TRUST_INVALID_BASIC_CONSTRAINTS, TRUST_E_BASIC_CONSTRAINTS) ||
      find(CERT_TRUST_INVALID_EXTENSION, CERT_E_CRITICAL) || find(CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED) ||
      find(CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE) || find(CERT_TRUST_IS_REVOKED, CRYPT_E_REVOKED) ||
      find(CERT_TRUST_IS_OFFLINE_REVOCATION, CRYPT_E_REVOCATION_OFFLINE) ||
      find(CERT_TRUST_REVOCATION_STATUS_UNKNOWN, CRYPT_E_NO_REVOCATION_CHECK)) {
    return kTrue;
  }

  const auto* ssl = para != nullptr ? static_cast<const SSL_EXTRA_CERT_CHAIN_POLICY_PARA*>(para->pvExtraPolicyPara)
                                    : nullptr;
  // The host name is compared only when the chain has none of the faults above, and only if the
  // caller gave one.
  if (ssl != nullptr && ssl->pwszServerName != nullptr) {
    const PCCERT_CONTEXT leaf = simple.rgpElement[0]->pCertContext;
    X509Ptr cert = Decode(leaf->pbCertEncoded, leaf->cbCertEncoded);
    std::string name;
    try {
      name = detail::Utf16ToUtf8(std::u16string_view(ssl->pwszServerName));
    } catch (...) {
      SetLastError(kErrorNotEnoughMemory);
      return kFalse;
    }
    // An empty name or a leaf that does not decode counts as a mismatch.
    if (cert == nullptr || name.empty() || X509_check_host(cert.get(), name.data(), name.size(), 0, nullptr) != 1) {
      status->dwError = CERT_E_CN_NO_MATCH;
      status->lChainIndex = 0;
      status->lElementIndex = 0;
    }
  }
  return kTrue;
}

void SetChainEngineRoots(const std::vector<std::vector<BYTE>>& roots) noexcept {
  EngineSettings& s = Settings();
  std::lock_guard lock(s.mutex);
  try {
    s.roots = roots;
  } catch (...) {
    // If the copy fails, the engine is left trusting no root, rather than keeping the earlier list
    // or turning to the host's store.
    s.roots = std::vector<std::vector<BYTE>>();
  }
}

void UseHostTrustStoreForChains() noexcept {
  EngineSettings& s = Settings();
  std::lock_guard lock(s.mutex);
  // No value, unlike an empty list, selects OpenSSL's default paths in MakeRootStore.
  s.roots.reset();
}

void SetRevocationStatus(const std::vector<BYTE>& encoded, RevocationStatus online, RevocationStatus cached) noexcept {
  EngineSettings& s = Settings();
  std::lock_guard lock(s.mutex);
  try {
    // Setting a certificate again replaces both of its answers. The key must be the exact DER
    // encoding, as the chain's elements are looked up by theirs.
    s.revocations[encoded] = Revocation{online, cached};
  } catch (...) {
  }
}

void ClearRevocationStatuses() noexcept {
  EngineSettings& s = Settings();
  std::lock_guard lock(s.mutex);
  s.revocations.clear();
}

void SetChainSignatureCheck(bool verify) noexcept {
  EngineSettings& s = Settings();
  std::lock_guard lock(s.mutex);
  // Takes effect for chains built from now on; those already handed out keep their status.
  s.verify_signatures = verify;
}

}  // namespace win32
