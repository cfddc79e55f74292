// The host's culture converter (class 0xBCE7112A, ICultureConverter
// 0x465EBE3F), made through the object-factory registry. Parse gives the
// culture record a test set for the tag; any other tag "xx-rest" becomes the
// language "xx" (a code of its own) with "rest" as the first text and no
// rebranding code, so a product locale comes back as it went in. Name gives
// the language of a code. Every call is recorded; each operation fails on
// demand, and a code can be given an empty name.
//
// Host objects, not counted in the module object count. The converters of
// one factory share its state under one lock. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ipm/public/culture_converter.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace oru_host {

class CultureConverterFactory final : public oru::UncountedObjectImpl<oru::IObjectFactory> {
 public:
  struct Call {
    std::string operation;  // "parse" or "name"
    std::string tag;        // parse
    uint32_t code = 0;      // name
    friend bool operator==(const Call&, const Call&) = default;
  };

  static oru::objptr_t<CultureConverterFactory> Create();

  // A converter answering `iid` (0 or 0x465EBE3F), else 0x80000001.
  oru::result_t CreateInstance(oru::IServiceLocator* locator, oru::iid_t iid, void** out) override;

  void SetCulture(const std::string& tag, const ipm::CultureInfo& culture);
  void SetName(uint32_t code, const std::string& name);
  // 0 ends the failure.
  void FailParse(oru::result_t result);
  void FailName(oru::result_t result);
  std::vector<Call> Calls() const;

  // The converters' operations.
  oru::result_t Parse(const char* tag, ipm::CultureInfo* culture);
  oru::result_t Name(uint32_t code, oru::string8_t* name);

 private:
  CultureConverterFactory() = default;
  ~CultureConverterFactory() override = default;

  mutable std::mutex m_lock;
  std::map<std::string, ipm::CultureInfo> m_cultures;
  std::map<uint32_t, std::string> m_names;
  oru::result_t m_parse_failure = 0;
  oru::result_t m_name_failure = 0;
  std::vector<Call> m_calls;
};

}  // namespace oru_host
