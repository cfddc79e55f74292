#include "oru_host/framework/localization.h"

#include <sys/stat.h>

#include <fstream>
#include <new>
#include <utility>

#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_utils.h"

namespace oru_host {

namespace {

constexpr oru::result_t kNotFound = oru::MakeResult(0x8000004C);

std::string Utf8(const char16_t* text) {
  const oru::string8_t narrow = text_utils::Utf16ToUtf8(oru::string16_t(text));
  return std::string(narrow.view());
}

oru::string16_t Wide(const std::string& text) {
  return text_utils::Utf8ToUtf16(oru::string8_t(text.c_str(), static_cast<uint32_t>(text.size())));
}

bool IsFile(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The value of `key` in a "key=value" table; false when the file or the key
// is missing.
bool Lookup(const std::string& path, const std::string& key, std::string& value) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    if (equals == std::string::npos || line.compare(0, equals, key) != 0 || equals != key.size()) continue;
    value = line.substr(equals + 1);
    return true;
  }
  return false;
}

class Localizer final : public oru::UncountedObjectImpl<edition::ILocalizer> {
 public:
  Localizer(oru::objptr_t<LocalizationManager> manager, std::string culture, std::string language, std::string scope)
      : m_manager(std::move(manager)),
        m_culture(std::move(culture)),
        m_language(std::move(language)),
        m_scope(std::move(scope)) {}

  oru::result_t GetString(const char16_t* key, oru::string16_t* text) override {
    return m_manager->ReadString(m_culture, m_language, m_scope, key, text);
  }
  oru::result_t GetFilePath(const char16_t* name, oru::string16_t* path) override {
    return m_manager->FindFile(m_culture, m_language, name, path);
  }

 private:
  ~Localizer() override = default;

  const oru::objptr_t<LocalizationManager> m_manager;
  const std::string m_culture;
  const std::string m_language;
  const std::string m_scope;
};

}  // namespace

LocalizationManager::LocalizationManager(std::string folder, oru::objptr_t<CultureConverterFactory> cultures)
    : m_folder(std::move(folder)), m_cultures(std::move(cultures)) {}

oru::objptr_t<LocalizationManager> LocalizationManager::Create(std::string folder,
                                                               oru::objptr_t<CultureConverterFactory> cultures) {
  return oru::objptr_t<LocalizationManager>(new LocalizationManager(std::move(folder), std::move(cultures)));
}

oru::result_t LocalizationManager::Reserved3() { return oru::eNotImplemented; }

oru::result_t LocalizationManager::GetLocalizer(const char16_t* scope, const ipm::CultureInfo* culture, void*,
                                                edition::ILocalizer** localizer) {
  {
    std::lock_guard lock(m_lock);
    ++m_localizer_calls;
    if (m_localizer_failure < 0) return m_localizer_failure;
  }
  if (scope == nullptr || culture == nullptr || localizer == nullptr) return oru::eInvalidArgument;
  *localizer = nullptr;
  try {
    oru::string8_t language;
    if (const oru::result_t rc = m_cultures->Name(culture->code, &language); oru::Failed(rc)) return rc;
    std::string name(language.view());
    if (!culture->text1.empty()) {
      name += '-';
      name += culture->text1.view();
    }
    *localizer = oru::objptr_t<Localizer>(new Localizer(oru::objptr_t<LocalizationManager>::share(this), name,
                                                        std::string(language.view()), Utf8(scope)))
                     .detach();
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  } catch (const oru::ResultCodeException& e) {
    return e.result();
  }
}

oru::result_t LocalizationManager::ReadString(const std::string& culture, const std::string& language,
                                              const std::string& scope, const char16_t* key, oru::string16_t* text) {
  {
    std::lock_guard lock(m_lock);
    ++m_string_calls;
    if (m_string_failure < 0) return m_string_failure;
  }
  if (key == nullptr || text == nullptr) return oru::eInvalidArgument;
  try {
    const std::string name = Utf8(key);
    std::string value;
    for (const std::string& folder : {culture, language}) {
      if (Lookup(m_folder + "/" + folder + "/" + scope + ".strings", name, value)) {
        *text = Wide(value);
        return oru::sOk;
      }
    }
    return kNotFound;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  } catch (const oru::ResultCodeException& e) {
    return e.result();
  }
}

oru::result_t LocalizationManager::FindFile(const std::string& culture, const std::string& language,
                                            const char16_t* name, oru::string16_t* path) {
  {
    std::lock_guard lock(m_lock);
    ++m_file_calls;
    if (m_file_failure < 0) return m_file_failure;
  }
  if (name == nullptr || path == nullptr) return oru::eInvalidArgument;
  try {
    const std::string file = Utf8(name);
    // A name is one file of the folder, never a way out of it.
    if (file.empty() || file.find('/') != std::string::npos || file.find('\\') != std::string::npos ||
        file == "." || file == "..") {
      return oru::eInvalidArgument;
    }
    for (const std::string& folder : {culture, language}) {
      const std::string full = m_folder + "/" + folder + "/" + file;
      if (IsFile(full)) {
        *path = Wide(full);
        return oru::sOk;
      }
    }
    return kNotFound;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  } catch (const oru::ResultCodeException& e) {
    return e.result();
  }
}

void LocalizationManager::FailGetLocalizer(oru::result_t result) {
  std::lock_guard lock(m_lock);
  m_localizer_failure = result;
}

void LocalizationManager::FailGetString(oru::result_t result) {
  std::lock_guard lock(m_lock);
  m_string_failure = result;
}

void LocalizationManager::FailFileLookup(oru::result_t result) {
  std::lock_guard lock(m_lock);
  m_file_failure = result;
}

uint32_t LocalizationManager::GetLocalizerCalls() const {
  std::lock_guard lock(m_lock);
  return m_localizer_calls;
}

uint32_t LocalizationManager::GetStringCalls() const {
  std::lock_guard lock(m_lock);
  return m_string_calls;
}

uint32_t LocalizationManager::FileLookupCalls() const {
  std::lock_guard lock(m_lock);
  return m_file_calls;
}

oru::result_t RegisterLocalizationComponents(ServiceLocator& locator, const std::string& folder,
                                             LocalizationComponents* out) {
  LocalizationComponents made;
  made.cultures = CultureConverterFactory::Create();
  made.manager = LocalizationManager::Create(folder, made.cultures);
  void* raw = nullptr;
  if (const oru::result_t rc = made.cultures->CreateInstance(&locator, ipm::ICultureConverter::iid, &raw);
      oru::Failed(rc)) {
    return rc;
  }
  const oru::objptr_t<ipm::ICultureConverter> converter(static_cast<ipm::ICultureConverter*>(raw));
  if (const oru::result_t rc = locator.Register(ipm::ICultureConverter::iid, converter.get()); oru::Failed(rc)) {
    return rc;
  }
  if (const oru::result_t rc =
          locator.Register(edition::ILocalizationManager::iid, static_cast<edition::ILocalizationManager*>(made.manager.get()));
      oru::Failed(rc)) {
    return rc;
  }
  if (out != nullptr) *out = std::move(made);
  return oru::sOk;
}

}  // namespace oru_host
