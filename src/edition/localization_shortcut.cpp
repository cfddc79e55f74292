#include "edition/localization_shortcut.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "core/lifecycle/product_info.h"
#include "ipm/public/culture_converter.h"
#include "ipm/public/parameter_resolver.h"
#include "platform_utils/com_initialize_guard.h"
#include "platform_utils/file_utils.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/win32_utils.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/files/copy_file.h"
#include "win32/files/file_replace.h"
#include "win32/files/files.h"
#include "win32/files/move_file.h"
#include "win32/files/shell_folders.h"
#include "win32/files/shell_link.h"
#include "win32/processes/handles.h"
#include "win32/system/last_error.h"

namespace edition {

namespace {

constexpr const char16_t* kShortcutsScope = u"shortcuts";
constexpr const char16_t* kWeblinkScope = u"Weblink";
constexpr const char* kStartMenuFolderName = "StartMenuFolderName";
constexpr const char* kShortcutIds[] = {"LaunchShortcut", "WebLinkShortcut", "LicenseAgreementShortcut",
                                        "UninstallShortcut"};
constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr oru::result_t kUnspecified = static_cast<oru::result_t>(0x8000004B);
constexpr int kMaxPathAttempts = 5;
constexpr win32::DWORD kAnyServer = 0x17;  // CLSCTX_ALL

enum Line : uint32_t {
  kSubscribeLine = 30,
  kLocaleLine = 60,
  kConverterLine,
  kCultureLine,
  kManagerLine,
  kLocalizerLine,
  kNullLocalizerLine,
  kResolverLine,
  kExpandLine,
  kRegistryFactoryLine = 90,
  kRegistryOpenLine,
  kRegistryGetLine,
  kRegistryWriteLine,
  kFolderLine = 110,
  kLinkCreateLine = 130,
  kLinkPersistLine,
  kLinkLoadLine,
  kLinkPathLine,
  kLinkSetPathLine,
  kLinkSetDescriptionLine,
  kLinkSaveLine,
  kProductRootLine = 150,
  kWebLinkOpenLine,
  kWebLinkWriteLine,
  kWebLinkShortLine,
  kWebLinkEndLine,
};

oru::string8_t Narrow(const oru::string16_t& text) {
  return oru::text::Utf16ToMultiByte(text.data(), text.data() + text.size());
}
oru::string16_t Wide(const oru::string8_t& text) { return oru::text::MultiByteToUtf16(text); }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

oru::result_t LastErrorResult() {
  const uint32_t error = win32::GetLastError();
  return oru::windows::ResultFromWin32Error(error != 0 ? error : 1);
}

bool Exists(const oru::string16_t& path) {
  return win32::GetFileAttributesW(path.c_str()) != win32::INVALID_FILE_ATTRIBUTES;
}

oru::string16_t ParentFolder(const oru::string16_t& path) {
  const oru::filesystem::PathRange parent = oru::filesystem::ParentPathRange(path.data(), path.data() + path.size());
  return oru::string16_t(parent.first, parent.last);
}

oru::string16_t FileName(const oru::string16_t& path) {
  return oru::string16_t(oru::filesystem::FindFileName(path.data(), path.data() + path.size()),
                         path.data() + path.size());
}

// The locale, then the locale cut before its last "-", while one remains:
// zh-Hant-TW, zh-Hant, zh.
std::vector<std::string> CandidateLocales(std::string locale) {
  std::vector<std::string> out;
  for (;;) {
    out.push_back(locale);
    const size_t dash = locale.rfind('-');
    if (dash == std::string::npos) break;
    locale.resize(dash);
  }
  return out;
}

bool Letters(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// "en" or "pt-BR": letters, and letters again after one '-'.
bool IsLanguageFolder(std::string_view name) {
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos) return Letters(name);
  return Letters(name.substr(0, dash)) && Letters(name.substr(dash + 1));
}

bool IsDocFolder(std::string_view name) {
  return name.size() == 3 && (name[0] | 0x20) == 'd' && (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 'c';
}

// `target` with the language folder below a Doc folder replaced by `locale`:
// the last folder named as a language that lies at least one folder below
// a Doc folder (any case), on the first line of the target. One pass over
// the folders, whatever the target's length.
std::string WithLanguage(const std::string& target, const std::string& locale) {
  const size_t line_end = std::min(target.find('\n'), target.find('\r'));
  const std::string_view line(target.data(), line_end == std::string::npos ? target.size() : line_end);
  std::vector<size_t> separators;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') separators.push_back(i);
  }
  // Folder m lies between separators m - 1 and m.
  const auto folder = [&](size_t m) {
    return line.substr(separators[m - 1] + 1, separators[m] - separators[m - 1] - 1);
  };
  size_t language = 0;
  for (size_t m = separators.size(); m-- > 1;) {
    if (IsLanguageFolder(folder(m))) {
      language = m;
      break;
    }
  }
  if (language < 3) return target;
  bool below_doc = false;
  for (size_t k = 1; k + 2 <= language && !below_doc; ++k) below_doc = IsDocFolder(folder(k));
  if (!below_doc) return target;
  return target.substr(0, separators[language - 1] + 1) + locale + target.substr(separators[language]);
}

struct SubscriptionCheck {
  static void Check(oru::result_t r) { oru::CheckResult(r, kLocalizationShortcutSource, kSubscribeLine); }
};

}  // namespace

constinit const product_platform::LogicRegistration kLocalizationShortcutRegistration =
    product_platform::DeclareLogic<LocalizationShortcut, product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kLocalizationShortcutClassId});

LocalizationShortcut::LocalizationShortcut(product_platform::LogicContext* context)
    : LogicImpl(context, "LocalizationShortcut") {}

bool LocalizationShortcut::IsSafeName(const oru::string16_t& name) noexcept {
  if (name.empty()) return false;
  const std::u16string_view text(name.data(), name.size());
  if (text.find(u"..") != std::u16string_view::npos) return false;
  for (const char16_t c : text) {
    if (c < 0x20 || c == 0x7F) return false;
    if (std::u16string_view(u"\\/<>:\"|?*").find(c) != std::u16string_view::npos) return false;
  }
  return true;
}

// ---- texts -------------------------------------------------------------------

oru::objptr_t<ILocalizer> LocalizationShortcut::GetLocalizer(const char16_t* scope, const oru::string8_t& locale) {
  void* raw = nullptr;
  oru::result_t rc = locator()->GetInterface(ipm::ICultureConverter::iid, 0, &raw);
  if (rc < 0 || raw == nullptr)
    throw oru::GetInterfaceException(ipm::ICultureConverter::iid, kLocalizationShortcutSource, kConverterLine,
                                     rc < 0 ? rc : oru::eNoInterface);
  oru::objptr_t<ipm::ICultureConverter> converter;
  converter.attach(static_cast<ipm::ICultureConverter*>(raw));
  ipm::CultureInfo culture;
  culture.code = 8;
  oru::CheckResult(converter->FromDruFormat(locale.c_str(), &culture), kLocalizationShortcutSource, kCultureLine);

  raw = nullptr;
  rc = locator()->GetInterface(ILocalizationManager::iid, 0, &raw);
  if (rc < 0 || raw == nullptr)
    throw oru::GetInterfaceException(ILocalizationManager::iid, kLocalizationShortcutSource, kManagerLine,
                                     rc < 0 ? rc : oru::eNoInterface);
  oru::objptr_t<ILocalizationManager> manager;
  manager.attach(static_cast<ILocalizationManager*>(raw));
  oru::objptr_t<ILocalizer> localizer;
  oru::CheckResult(manager->GetLocalizer(scope, &culture, nullptr, localizer.put()), kLocalizationShortcutSource,
                   kLocalizerLine);
  return localizer;
}

oru::string16_t LocalizationShortcut::Expand(const oru::string16_t& text) {
  // Made over the product's parameters; without them this throws.
  const ipm::TemplateParamResolverMaker make = ipm::GetTemplateParamResolverMaker();
  oru::CheckResult(make != nullptr ? oru::sOk : oru::eNotImplemented, kLocalizationShortcutSource, kResolverLine);
  const oru::objptr_t<ipm::ITemplateParamResolver> resolver = make(locator());
  oru::CheckResult(resolver ? oru::sOk : oru::eNoInterface, kLocalizationShortcutSource, kResolverLine);
  oru::string16_t result;
  oru::CheckResult(resolver->Expand(text, result), kLocalizationShortcutSource, kExpandLine);
  return result;
}

oru::string16_t LocalizationShortcut::LocalizedText(ILocalizer* localizer, const oru::string8_t& key,
                                                    const oru::string16_t& fallback) {
  oru::Check(localizer != nullptr, kLocalizationShortcutSource, kNullLocalizerLine);
  oru::string16_t text;
  const oru::result_t rc = localizer->GetString(Wide(key).c_str(), &text);
  if (rc >= 0) return Expand(text);
  ORU_TRACE(tracer(), 300, << "Get localizer string failed, key= " << key << ", err=" << static_cast<int32_t>(rc));
  return fallback;
}

oru::string16_t LocalizationShortcut::LocalizedTextOrEmpty(ILocalizer* localizer, const oru::string8_t& key) {
  oru::Check(localizer != nullptr, kLocalizationShortcutSource, kNullLocalizerLine);
  oru::string16_t text;
  const oru::result_t rc = localizer->GetString(Wide(key).c_str(), &text);
  if (rc >= 0) return Expand(text);
  oru::detail::TraceFailedResult(
      tracer(),
      oru::detail::CheckLocation{kLocalizationShortcutSource, static_cast<int32_t>(kLocalizerLine),
                                 "localizer->GetString(oru::text::Cast<string16_t>(key), localizedString)", kSucceeded},
      rc);
  return oru::string16_t();
}

oru::result_t LocalizationShortcut::GetLocalizedShortcut(const oru::string8_t& id, LocalizedShortcutInfo* info) {
  try {
    if (info == nullptr) return oru::eInvalidArgument;
    info->nameKey = id;
    info->nameKey.append("Name");
    void* raw = nullptr;
    GetOptionalInterface(IProductLocaleProvider::iid, &raw);
    oru::CheckResult(raw != nullptr ? oru::sOk : oru::eNoInterface, kLocalizationShortcutSource, kLocaleLine);
    oru::objptr_t<IProductLocaleProvider> provider;
    provider.attach(static_cast<IProductLocaleProvider*>(raw));
    oru::string8_t locale;
    oru::CheckResult(provider->GetLocale(&locale), kLocalizationShortcutSource, kLocaleLine);
    const oru::objptr_t<ILocalizer> localizer = GetLocalizer(kShortcutsScope, locale);
    info->localizedName = LocalizedText(localizer.get(), info->nameKey, oru::string16_t());
    if (info->localizedName.empty()) {
      ORU_TRACE(tracer(), 300, << "Localized name for shortcut '" << info->nameKey << "' not found");
      return kUnspecified;
    }
    oru::string8_t description_key = id;
    description_key.append("Desc");
    info->localizedDescription = LocalizedText(localizer.get(), description_key, oru::string16_t());
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

// ---- registry ----------------------------------------------------------------

oru::IStorage* LocalizationShortcut::Registry() {
  if (m_registry) return m_registry.get();
  void* raw = nullptr;
  oru::result_t rc = locator()->GetInterface(oru::IRegistryStorageFactory::iid, 0, &raw);
  if (rc < 0 || raw == nullptr)
    throw oru::GetInterfaceException(oru::IRegistryStorageFactory::iid, kLocalizationShortcutSource,
                                     kRegistryFactoryLine, rc < 0 ? rc : oru::eNoInterface);
  oru::objptr_t<oru::IRegistryStorageFactory> factory;
  factory.attach(static_cast<oru::IRegistryStorageFactory*>(raw));
  oru::string8_t path("HKEY_LOCAL_MACHINE\\");
  path.append(Narrow(platform::ProductInfo::GetInstance().record().product_registry_key));
  path.append("\\Installer\\Shortcuts");
  oru::objptr_t<oru::IStorage> storage;
  oru::CheckResult(factory->CreateRegistryStorage(path.c_str(), storage.put(), 0), kLocalizationShortcutSource,
                   kRegistryOpenLine);
  m_registry = std::move(storage);
  return m_registry.get();
}

oru::string16_t LocalizationShortcut::RegistryValue(const char* name, const oru::string16_t& fallback) {
  oru::variant_t value;
  oru::result_t rc = Registry()->GetValue(name, &value, 0);
  if (rc >= 0 && value.tag() != oru::variant_t::kString16) rc = oru::eInvalidType;
  if (rc >= 0) return value.get<oru::string16_t>();
  if (std::string_view(name) == kStartMenuFolderName) {
    oru::detail::TraceFailedResult(
        tracer(),
        oru::detail::CheckLocation{kLocalizationShortcutSource, static_cast<int32_t>(kRegistryGetLine),
                                   "GetRegistryStorage()->GetValue(key, val, nullptr)", kSucceeded},
        rc);
    return oru::string16_t();
  }
  ORU_TRACE(tracer(), 300, << "Get registry value failed,  key= " << name << ", err=" << static_cast<int32_t>(rc));
  return fallback;
}

void LocalizationShortcut::SetRegistryValue(const oru::string8_t& name, const oru::string16_t& value) {
  oru::CheckResult(Registry()->SetValue(name.c_str(), oru::variant_t(value), 0), kLocalizationShortcutSource,
                   kRegistryWriteLine);
}

oru::string16_t LocalizationShortcut::StartMenuFolder() {
  oru::string16_t folder = win32_utils::GetFolderPath(win32::CSIDL_COMMON_PROGRAMS);
  folder.push_back(u'\\');
  folder.append(RegistryValue(kStartMenuFolderName, oru::string16_t()));
  if (!Exists(folder)) throw oru::CheckFailedException(kLocalizationShortcutSource, kFolderLine);
  return folder;
}

// ---- files -------------------------------------------------------------------

bool LocalizationShortcut::MoveOrRename(const oru::string16_t& source, const oru::string16_t& new_name) {
  oru::string16_t destination = ParentFolder(source);
  destination.push_back(u'\\');
  destination.append(new_name);
  if (destination.view() == source.view()) return true;
  const bool moved = win32::MoveFileW(source.c_str(), destination.c_str()) != 0;
  ORU_TRACE(tracer(), 700,
            << "Rename '" << source << "' to '" << destination << "'" << " rc = "
            << Hex(static_cast<uint32_t>(moved ? oru::sOk : LastErrorResult())));
  if (moved) return true;
  const bool copied = win32::CopyFileW(source.c_str(), destination.c_str(), 1) != 0;
  ORU_TRACE(tracer(), 700,
            << "Copy '" << source << "' to '" << destination << "'" << " rc = "
            << Hex(static_cast<uint32_t>(copied ? oru::sOk : LastErrorResult())));
  if (!copied) return false;
  if (win32::MoveFileExW(source.c_str(), nullptr, win32::MOVEFILE_DELAY_UNTIL_REBOOT) != 0) return true;
  ORU_TRACE(tracer(), 300, << "Remove '" << source << "'" << " win error = " << Hex(win32::GetLastError()));
  return false;
}

void LocalizationShortcut::UpdateLinks(const oru::string8_t& locale) {
  const oru::objptr_t<ILocalizer> localizer = GetLocalizer(kShortcutsScope, locale);
  std::map<std::u16string, LocalizedShortcutInfo> recorded;
  for (const char* id : kShortcutIds) {
    oru::string8_t name_key(id);
    name_key.append("Name");
    const oru::string16_t current = RegistryValue(name_key.c_str(), oru::string16_t());
    if (current.empty()) continue;
    LocalizedShortcutInfo info;
    info.nameKey = name_key;
    info.localizedName = LocalizedText(localizer.get(), name_key, oru::string16_t());
    if (info.localizedName.empty()) continue;
    if (!IsSafeName(info.localizedName)) {
      ORU_TRACE(tracer(), 300, << "Localized name is not a file name, shortcut skipped: " << info.nameKey);
      continue;
    }
    oru::string8_t description_key(id);
    description_key.append("Desc");
    info.localizedDescription = LocalizedText(localizer.get(), description_key, oru::string16_t());
    recorded.emplace(std::u16string(current.view()), std::move(info));
  }

  file_utils::PathList patterns;
  patterns.push_back(oru::string16_t(u"*"));
  const file_utils::PathList files = file_utils::ListFolderTree(StartMenuFolder(), patterns);
  for (const oru::string16_t& file : files) {
    std::u16string stem(FileName(file).view());
    if (const size_t dot = stem.rfind(u'.'); dot != std::u16string::npos) stem.resize(dot);
    const auto found = recorded.find(stem);
    if (found == recorded.end()) continue;
    Retarget(file, locale, found->second);
    oru::string16_t new_name = found->second.localizedName;
    new_name.append(u".lnk");
    if (MoveOrRename(file, new_name)) SetRegistryValue(found->second.nameKey, found->second.localizedName);
  }
}

oru::string16_t LocalizationShortcut::WebLinkPath(const oru::string8_t& locale) {
  oru::string16_t path;
  environment::ExpandString(*this, &path, u"%ProductRoot%", nullptr);
  if (path.empty()) throw oru::CheckFailedException(kLocalizationShortcutSource, kProductRootLine);
  path.append(u"\\mv_");
  path.append(Wide(locale));
  path.append(u".url");
  return path;
}

void LocalizationShortcut::Retarget(const oru::string16_t& path, const oru::string8_t& locale,
                                    const LocalizedShortcutInfo& info) {
  ORU_TRACE(tracer(), 700, << "Shortcut path = " << path);
  if (path.empty() || locale.empty()) return;
  win32::IShellLinkW* raw_link = nullptr;
  oru::CheckResult(win32::CoCreateInstance(win32::CLSID_ShellLink, nullptr, kAnyServer, win32::IID_IShellLinkW,
                                           reinterpret_cast<void**>(&raw_link)),
                   kLocalizationShortcutSource, kLinkCreateLine);
  const std::unique_ptr<win32::IShellLinkW, void (*)(win32::IShellLinkW*)> link(
      raw_link, [](win32::IShellLinkW* l) { l->Release(); });
  win32::IPersistFile* raw_file = nullptr;
  if (link->QueryInterface(win32::IID_IPersistFile, reinterpret_cast<void**>(&raw_file)) < 0 || raw_file == nullptr)
    throw oru::CheckFailedException(kLocalizationShortcutSource, kLinkPersistLine);
  const std::unique_ptr<win32::IPersistFile, void (*)(win32::IPersistFile*)> file(
      raw_file, [](win32::IPersistFile* f) { f->Release(); });
  oru::CheckResult(file->Load(path.c_str(), win32::STGM_READWRITE) != 0 ? oru::eUnexpected : oru::sOk,
                   kLocalizationShortcutSource, kLinkLoadLine);

  std::u16string target;
  {
    std::vector<char16_t> buffer(win32::MAX_PATH);
    win32::HRESULT hr = 0;
    for (int attempt = 0; attempt < kMaxPathAttempts; ++attempt) {
      hr = link->GetPath(buffer.data(), static_cast<int>(buffer.size()), nullptr, win32::SLGP_RAWPATH);
      if (hr <= 0) break;
      buffer.resize(static_cast<size_t>(hr));  // the size the link reported
    }
    if (hr != 0) oru::CheckResult(hr < 0 ? hr : oru::eOutOfMemory, kLocalizationShortcutSource, kLinkPathLine);
    target = buffer.data();
  }
  ORU_TRACE(tracer(), 700, << "Target field in shortcut = " << oru::string16_t(target.c_str()));

  oru::string16_t new_target(target.c_str());
  const std::u16string target_name(FileName(new_target).view());
  if (target_name.find(u".url") != std::u16string::npos) {
    new_target = WebLinkPath(locale);
  } else {
    const std::string narrow(Narrow(new_target).view());
    for (const std::string& candidate : CandidateLocales(std::string(locale.view()))) {
      const oru::string16_t tried = Wide(oru::string8_t(WithLanguage(narrow, candidate).c_str()));
      if (Exists(tried)) {
        new_target = tried;
        ORU_TRACE(tracer(), 700, << "New target field in shortcut = " << new_target);
        break;
      }
    }
    // No candidate exists: the link keeps its target and still gets its
    // description.
  }
  oru::CheckResult(link->SetPath(new_target.c_str()), kLocalizationShortcutSource, kLinkSetPathLine);
  oru::CheckResult(link->SetDescription(info.localizedDescription.c_str()), kLocalizationShortcutSource,
                   kLinkSetDescriptionLine);
  oru::CheckResult(file->Save(path.c_str(), 1), kLocalizationShortcutSource, kLinkSaveLine);
}

void LocalizationShortcut::UpdateWebLink(const oru::string8_t& locale) {
  try {
    const oru::objptr_t<ILocalizer> localizer = GetLocalizer(kWeblinkScope, locale);
    const oru::string16_t address = LocalizedTextOrEmpty(localizer.get(), oru::string8_t("WebLinkAddress"));
    ORU_TRACE(tracer(), 700, << "new web link address in mv*.url: " << address);
    std::string contents = "[InternetShortcut]\r\nURL=";
    contents.append(Narrow(address).view());
    const oru::string16_t path = WebLinkPath(locale);
    // One replace: the link is the old one or the new one, never cut short.
    if (const win32::DWORD error = win32::ReplaceFileContentsW(path.c_str(), contents.data(), contents.size());
        error != 0) {
      throw oru::CheckResultFailedException(kLocalizationShortcutSource, kWebLinkWriteLine,
                                            oru::windows::ResultFromWin32Error(error));
    }
    ORU_TRACE(tracer(), 700, << "Created file " << path);
  } catch (...) {
    ManageCurrentException();
  }
}

void LocalizationShortcut::UpdateStartMenuFolder(const oru::string8_t& locale) {
  const oru::string16_t folder = StartMenuFolder();
  const oru::objptr_t<ILocalizer> localizer = GetLocalizer(kShortcutsScope, locale);
  const oru::string16_t name = LocalizedTextOrEmpty(localizer.get(), oru::string8_t(kStartMenuFolderName));
  if (!IsSafeName(name)) {
    ORU_TRACE(tracer(), 300, << "Localized name is not a folder name, start menu folder kept");
    return;
  }
  if (MoveOrRename(folder, name)) SetRegistryValue(oru::string8_t(kStartMenuFolderName), name);
}

void LocalizationShortcut::OnLocaleChanged(const oru::string8_t& old_locale, const oru::string8_t& new_locale) {
  ORU_TRACE(tracer(), 700, << "Changing locale from " << old_locale << " to " << new_locale);
  try {
    const platform_utils::ComInitializeGuard com;
    std::lock_guard lock(state_lock());
    UpdateLinks(new_locale);
    UpdateWebLink(new_locale);
    UpdateStartMenuFolder(new_locale);
  } catch (...) {
    ManageCurrentException();
  }
}

}  // namespace edition
