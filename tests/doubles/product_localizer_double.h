// The product locale manager (IProductLocalizer 0xB89061A1) as far as locale
// readers use it: slot 4 gives the current locale. Not part of the module object count; the test owns it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "contracts/product_info/product_locale.h"
#include "runtime/basic_string.h"
#include "runtime/object_impl.h"

namespace oru::test {

class ProductLocalizerDouble final : public UncountedObjectImpl<edition::IProductLocalizer> {
 public:
  oru::string16_t GetLocalizedString(const char*, uint32_t) override { return {}; }
  oru::vector_t<oru::string8_t> GetLocalizationList() override { return {}; }
  oru::string8_t GetLocale() override {
    std::lock_guard hold(m_mutex);
    return oru::string8_t(m_locale.c_str());
  }
  void SetLocale(const std::string& locale) {
    std::lock_guard hold(m_mutex);
    m_locale = locale;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::string m_locale = "en-US";
};

}  // namespace oru::test
