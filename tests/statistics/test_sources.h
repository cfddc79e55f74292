// Scripted sources of the statistics product-information provider.
#pragma once

#include <string>

#include "statistics/product_info_provider.h"

namespace statistics::test {

// Answers the product-information queries from a Script that the test owns and that must outlive
// this object. The script is read at the time of the call, so a value changed later shows in the
// next query.
class ScriptedSources final : public ProductInfoSources {
 public:
  struct Script {
    oru::result_t os_result = 0;
    std::u16string version = u"10";
    std::u16string edition = u"Home";
    std::u16string service_pack;
    bool wow64 = true;
    std::u16string localization = u"en-US";  // empty: undefined
    std::u16string install_date = u"1609459200";
    std::u16string machine_id = u"{01234567-89AB-CDEF-0123-456789ABCDEF}";
    oru::result_t interactive_result = 0;
    uint32_t interactive_mode = 1;
  };

  explicit ScriptedSources(Script* script) : m_script(script) {}

  oru::result_t GetOsTexts(oru::string16_t* version, oru::string16_t* edition,
                           oru::string16_t* service_pack) override {
    // Only a negative result counts as failure, and it leaves the three outputs untouched. A
    // positive one such as 1 still fills them and returns 0.
    if (m_script->os_result < 0) return m_script->os_result;
    version->assign(m_script->version.c_str());
    edition->assign(m_script->edition.c_str());
    service_pack->assign(m_script->service_pack.c_str());
    return 0;
  }
  bool IsWow64Process() override { return m_script->wow64; }
  // Knows two exact texts. An unknown text fails with 0x8000004C and leaves the output alone, and
  // so does a known one whose script value is empty.
  oru::result_t ExpandVariables(const oru::string16_t& text, oru::string16_t* out) override {
    const std::u16string* value = nullptr;
    if (text == oru::string16_t(u"%Localization%")) value = &m_script->localization;
    if (text == oru::string16_t(u"%InstallDate%")) value = &m_script->install_date;
    if (value == nullptr || value->empty()) return static_cast<oru::result_t>(0x8000004C);
    out->assign(value->c_str());
    return 0;
  }
  oru::result_t GetMachineIdString(oru::string16_t* out) override {
    out->assign(m_script->machine_id.c_str());
    return 0;
  }
  oru::result_t GetProductInteractiveMode(uint32_t* mode) override {
    // The mode is written for exactly 0. Even a positive result such as 1 leaves the caller's
    // value as it was.
    if (m_script->interactive_result == 0) *mode = m_script->interactive_mode;
    return m_script->interactive_result;
  }

 private:
  Script* m_script;
};

}  // namespace statistics::test
