// Values of the product's environment key for one test: a registry of its
// own, into which Set writes the named value as text.
#pragma once

#include <string>
#include <vector>

#include "core/lifecycle/product_info.h"
#include "win32/registry/registry.h"

namespace oru::test {

class ProductEnvironmentValues {
 public:
  void Set(const std::u16string& name, const std::u16string& value) {
    const oru::string16_t key = platform::ProductInfo::GetInstance().GetEnvironmentKey();
    std::vector<win32::BYTE> data(reinterpret_cast<const win32::BYTE*>(value.c_str()),
                                  reinterpret_cast<const win32::BYTE*>(value.c_str() + value.size() + 1));
    win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, std::u16string(key.data(), key.size()), name, win32::REG_SZ,
                            data);
  }

 private:
  win32::MemoryRegistryStore m_store;
  win32::ScopedRegistryStoreOverride m_installed{m_store};
};

}  // namespace oru::test
