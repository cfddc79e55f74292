#include "oru_host/framework/culture_converter.h"

#include <new>

#include "runtime/result.h"
#include "oru_host/framework/call_records.h"

namespace oru_host {

namespace {

// Language codes given to tags that no test set start here.
constexpr uint32_t kFirstDerivedCode = 0x10000;

class CultureConverter final : public oru::UncountedObjectImpl<ipm::ICultureConverter> {
 public:
  explicit CultureConverter(CultureConverterFactory* factory)
      : m_factory(oru::objptr_t<CultureConverterFactory>::share(factory)) {}

  oru::result_t FromDruFormat(const char* tag, ipm::CultureInfo* culture) override {
    return m_factory->Parse(tag, culture);
  }
  oru::result_t GetName(uint32_t code, oru::string8_t* name) override { return m_factory->Name(code, name); }

 private:
  ~CultureConverter() override = default;

  const oru::objptr_t<CultureConverterFactory> m_factory;
};

}  // namespace

oru::objptr_t<CultureConverterFactory> CultureConverterFactory::Create() {
  return oru::objptr_t<CultureConverterFactory>(new CultureConverterFactory());
}

oru::result_t CultureConverterFactory::CreateInstance(oru::IServiceLocator*, oru::iid_t iid, void** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  try {
    const oru::objptr_t<CultureConverter> converter(new CultureConverter(this));
    return converter->QueryInterface(iid, out);
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

void CultureConverterFactory::SetCulture(const std::string& tag, const ipm::CultureInfo& culture) {
  std::lock_guard lock(m_lock);
  m_cultures[tag] = culture;
}

void CultureConverterFactory::SetName(uint32_t code, const std::string& name) {
  std::lock_guard lock(m_lock);
  m_names[code] = name;
}

void CultureConverterFactory::FailParse(oru::result_t result) {
  std::lock_guard lock(m_lock);
  m_parse_failure = result;
}

void CultureConverterFactory::FailName(oru::result_t result) {
  std::lock_guard lock(m_lock);
  m_name_failure = result;
}

std::vector<CultureConverterFactory::Call> CultureConverterFactory::Calls() const {
  std::lock_guard lock(m_lock);
  return m_calls;
}

oru::result_t CultureConverterFactory::Parse(const char* tag, ipm::CultureInfo* culture) {
  try {
    std::lock_guard lock(m_lock);
    if (::oru_host::KeepsCallRecords()) m_calls.push_back(Call{"parse", tag != nullptr ? tag : "", 0});
    if (m_parse_failure < 0) return m_parse_failure;
    if (tag == nullptr || culture == nullptr) return oru::eInvalidArgument;
    if (const auto it = m_cultures.find(tag); it != m_cultures.end()) {
      *culture = it->second;
      return oru::sOk;
    }
    const std::string text(tag);
    const size_t dash = text.find('-');
    const std::string language = text.substr(0, dash);
    if (language.empty()) return oru::eInvalidArgument;
    uint32_t code = 0;
    for (const auto& [known, name] : m_names) {
      if (name == language && known >= kFirstDerivedCode) code = known;
    }
    if (code == 0) {
      code = kFirstDerivedCode;
      while (m_names.count(code) != 0) ++code;
      m_names[code] = language;
    }
    const std::string rest = dash == std::string::npos ? std::string() : text.substr(dash + 1);
    culture->code = code;
    culture->text1 = oru::string8_t(rest.c_str(), static_cast<uint32_t>(rest.size()));
    culture->text2.clear();
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

oru::result_t CultureConverterFactory::Name(uint32_t code, oru::string8_t* name) {
  try {
    std::lock_guard lock(m_lock);
    if (::oru_host::KeepsCallRecords()) m_calls.push_back(Call{"name", "", code});
    if (m_name_failure < 0) return m_name_failure;
    if (name == nullptr) return oru::eInvalidArgument;
    const auto it = m_names.find(code);
    if (it == m_names.end()) return oru::eInvalidArgument;
    *name = oru::string8_t(it->second.c_str(), static_cast<uint32_t>(it->second.size()));
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

}  // namespace oru_host
