#include "platform_utils/signature_helper.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/exception.h"
#include "win32/security/acl.h"
#include "win32/security/crypt_hash.h"
#include "win32/security/lsa.h"
#include "win32/system/guid_text.h"
#include "win32/system/last_error.h"

namespace signature_helper {
namespace {

constexpr const char* kSource = "signature_helper";
constexpr win32::DWORD kPolicyAccess = 0x20001;  // read control, view local information
constexpr win32::DWORD kProviderNameBytes = 2048;

[[noreturn]] void Throw(const char* text, uint32_t line, win32::DWORD error) {
  char code[16];
  std::snprintf(code, sizeof code, "%x", error);
  oru::string16_t message;
  for (const char* c = text; *c != '\0'; ++c) message.push_back(static_cast<char16_t>(*c));
  message.append(u" (error ");
  for (const char* c = code; *c != '\0'; ++c) message.push_back(static_cast<char16_t>(*c));
  message.push_back(u')');
  throw oru::RuntimeError(kSource, line, std::move(message));
}

// Releases what the hash steps acquired, on every path.
struct CryptResources {
  win32::HCRYPTPROV provider = 0;
  win32::HCRYPTKEY key = 0;
  win32::HCRYPTHASH hash = 0;
  ~CryptResources() {
    if (hash != 0) win32::CryptDestroyHash(hash);
    if (key != 0) win32::CryptDestroyKey(key);
    if (provider != 0) win32::CryptReleaseContext(provider, 0);
  }
};

}  // namespace

std::vector<uint8_t> GetAccountDomainSidText() {
  win32::LSA_OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  win32::LSA_HANDLE policy = nullptr;
  win32::NTSTATUS status = win32::LsaOpenPolicy(nullptr, &attributes, kPolicyAccess, &policy);
  if (status != win32::STATUS_SUCCESS) {
    Throw("signature_helper Failed to get system object", 108, win32::LsaNtStatusToWinError(status));
  }
  struct PolicyCloser {
    win32::LSA_HANDLE policy;
    void* info = nullptr;
    ~PolicyCloser() {
      if (info != nullptr) win32::LsaFreeMemory(info);
      win32::LsaClose(policy);
    }
  } closer{policy};
  status = win32::LsaQueryInformationPolicy(policy, win32::PolicyAccountDomainInformation, &closer.info);
  if (status != win32::STATUS_SUCCESS) {
    closer.info = nullptr;
    Throw("signature_helper Failed to get signature secret", 113, win32::LsaNtStatusToWinError(status));
  }
  const auto* domain = static_cast<const win32::POLICY_ACCOUNT_DOMAIN_INFO*>(closer.info);
  char* text = nullptr;
  std::vector<uint8_t> key;
  if (domain != nullptr && win32::ConvertSidToStringSidA(domain->DomainSid, &text)) {
    key.assign(text, text + std::strlen(text));
    win32::LocalFree(text);
  }
  return key;
}

std::array<uint8_t, 16> CalculateHmacMd5(const std::vector<uint8_t>& message, const std::vector<uint8_t>& key) {
  CryptResources r;
  char16_t name[kProviderNameBytes / sizeof(char16_t)] = {};
  win32::DWORD name_size = kProviderNameBytes;
  if (!win32::CryptGetDefaultProviderW(win32::PROV_RSA_FULL, nullptr, win32::CRYPT_MACHINE_DEFAULT, name,
                                       &name_size) ||
      !win32::CryptAcquireContextW(&r.provider, nullptr, name, win32::PROV_RSA_FULL, win32::CRYPT_VERIFYCONTEXT)) {
    r.provider = 0;
    Throw("signature_helper Failed to get crypt context", 71, win32::GetLastError());
  }

  std::vector<uint8_t> blob(sizeof(win32::BLOBHEADER) + sizeof(win32::DWORD) + key.size());
  const win32::BLOBHEADER header{win32::PLAINTEXTKEYBLOB, win32::CUR_BLOB_VERSION, 0, win32::CALG_RC2};
  const win32::DWORD length = static_cast<win32::DWORD>(key.size());
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, &length, sizeof length);
  if (!key.empty()) std::memcpy(blob.data() + sizeof header + sizeof length, key.data(), key.size());
  if (!win32::CryptImportKey(r.provider, blob.data(), static_cast<win32::DWORD>(blob.size()), 0,
                             win32::CRYPT_IPSEC_HMAC_KEY, &r.key)) {
    r.key = 0;
    Throw("signature_helper Failed to create key", 78, win32::GetLastError());
  }

  win32::HMAC_INFO info{win32::CALG_MD5, nullptr, 0, nullptr, 0};
  std::array<uint8_t, 16> mac{};
  win32::DWORD mac_size = static_cast<win32::DWORD>(mac.size());
  if (!win32::CryptCreateHash(r.provider, win32::CALG_HMAC, r.key, 0, &r.hash)) {
    r.hash = 0;
    Throw("signature_helper Failed to get signature", 97, win32::GetLastError());
  }
  if (!win32::CryptSetHashParam(r.hash, win32::HP_HMAC_INFO, reinterpret_cast<const win32::BYTE*>(&info), 0) ||
      !win32::CryptHashData(r.hash, message.data(), static_cast<win32::DWORD>(message.size()), 0) ||
      !win32::CryptGetHashParam(r.hash, win32::HP_HASHVAL, mac.data(), &mac_size, 0)) {
    Throw("signature_helper Failed to get signature", 97, win32::GetLastError());
  }
  return mac;
}

oru::string8_t GetMachineSignature(std::string_view text) {
  const std::vector<uint8_t> key = GetAccountDomainSidText();
  const std::array<uint8_t, 16> mac = CalculateHmacMd5(std::vector<uint8_t>(text.begin(), text.end()), key);
  return ::win32::text::GuidText<oru::string8_t>(mac.data(), ::win32::text::HexCase::kUpper,
                                                 ::win32::text::GuidBraces::kNone);
}

}  // namespace signature_helper
