// What the downloader asks of the host about a module file: its signature
// record (flag bits and the signer's subject), and a guard held while a
// signature is checked.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace bl::product_update {

struct ModuleSignature {
  static constexpr uint32_t kSigned = 0x4;
  static constexpr uint32_t kTrustedRoot = 0x8;  // chained to one of the pinned roots
  uint32_t flags = 0;
  oru::string16_t signer;  // the signer's subject ("CN=..., O=MorvaneLab, C=DE")
};

struct IModuleInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0;
  virtual oru::result_t Reserved3() = 0;                              // slot 3
  virtual oru::result_t GetSignature(ModuleSignature* signature) = 0;  // slot 4

 protected:
  ~IModuleInfo() = default;
};

struct IModuleInfoProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x3BF386B0;
  // 0x8000006B while the provider cannot tell yet.
  virtual oru::result_t GetModuleInfoByPath(const char16_t* path, IModuleInfo** info) = 0;  // slot 3

 protected:
  ~IModuleInfoProvider() = default;
};

struct ISignatureCheckGuard : oru::IObject {
  static constexpr oru::iid_t iid = 0xA4543023;
  virtual oru::result_t Reserved3() = 0;                                      // slot 3
  virtual oru::result_t AcquireGuard(uint32_t reserved, oru::IObject** guard) = 0;  // slot 4

 protected:
  ~ISignatureCheckGuard() = default;
};

}  // namespace bl::product_update
