// The host's localization services over a folder of cultures ("loc" beside
// the module): the culture converter (ICultureConverter 0x465EBE3F, the rule
// of oru_host/framework/culture_converter.h) and the localization manager
// (ILocalizationManager 0x9E168F3F), whose localizers read
//   <folder>/<culture>/<scope>.strings   UTF-8 lines "key=value"
//   <folder>/<culture>/<file name>       the culture's files
// where a culture is "<language>-<region>" (the converter's language name of
// the record's code joined with its first text), falling back to
// <folder>/<language>/ for a key or file the culture lacks. Lines without
// "=" are skipped; text after the first "=" is the value, as written.
//
// Every call is counted; the manager's GetLocalizer, the localizers'
// GetString and their file lookup each fail on demand.
//
// Host objects, not counted in the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "edition/public/localization.h"
#include "oru_host/framework/culture_converter.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class LocalizationManager final : public oru::UncountedObjectImpl<edition::ILocalizationManager> {
 public:
  // Names of records come from `cultures` (the converter that made them).
  static oru::objptr_t<LocalizationManager> Create(std::string folder,
                                                   oru::objptr_t<CultureConverterFactory> cultures);

  oru::result_t Reserved3() override;
  // 0x80000046 for a null scope, record or out pointer, the converter's
  // failure for a code it does not know.
  oru::result_t GetLocalizer(const char16_t* scope, const ipm::CultureInfo* culture, void* reserved,
                             edition::ILocalizer** localizer) override;

  // 0 ends the failure.
  void FailGetLocalizer(oru::result_t result);
  void FailGetString(oru::result_t result);
  void FailFileLookup(oru::result_t result);
  uint32_t GetLocalizerCalls() const;
  uint32_t GetStringCalls() const;
  uint32_t FileLookupCalls() const;

  const std::string& folder() const noexcept { return m_folder; }

  // The localizers' operations.
  oru::result_t ReadString(const std::string& culture, const std::string& language, const std::string& scope,
                           const char16_t* key, oru::string16_t* text);
  oru::result_t FindFile(const std::string& culture, const std::string& language, const char16_t* name,
                         oru::string16_t* path);

 private:
  LocalizationManager(std::string folder, oru::objptr_t<CultureConverterFactory> cultures);
  ~LocalizationManager() override = default;

  const std::string m_folder;
  const oru::objptr_t<CultureConverterFactory> m_cultures;
  mutable std::mutex m_lock;
  oru::result_t m_localizer_failure = 0;
  oru::result_t m_string_failure = 0;
  oru::result_t m_file_failure = 0;
  uint32_t m_localizer_calls = 0;
  uint32_t m_string_calls = 0;
  uint32_t m_file_calls = 0;
};

struct LocalizationComponents {
  oru::objptr_t<CultureConverterFactory> cultures;
  oru::objptr_t<LocalizationManager> manager;
};

// Registers a culture converter and the manager over `folder`; 0, or the
// first registration's failure.
oru::result_t RegisterLocalizationComponents(ServiceLocator& locator, const std::string& folder,
                                             LocalizationComponents* out = nullptr);

}  // namespace oru_host
