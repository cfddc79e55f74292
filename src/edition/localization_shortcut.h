// LocalizationShortcut (class id 0x07D82481): keeps the product's start-menu
// shortcuts in the product's language. On a locale change each recorded
// shortcut file is renamed to its localized name, pointed at the localized
// target and given the localized description; the product's web-link file
// is written for the new locale and the start-menu folder renamed. Every
// new name goes back to the registry ("...\Installer\Shortcuts"), so the
// next change finds the files again.
//
// Localized names become file and folder names: one holding a separator,
// "..", a control character or one of <>:"|?* is skipped (traced at 300).
//
// Threading: a locale change runs on the firing thread, inside COM
// initialised there, under the logic's lock; GetLocalizedShortcut takes no
// lock of this logic.
#pragma once

#include <map>

#include "contracts/product_info/product_locale.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "edition/public/localization.h"
#include "edition/public/localized_shortcuts.h"
#include "runtime/istorage.h"
#include "runtime/objptr.h"

namespace edition {

inline constexpr oru::clsid_t kLocalizationShortcutClassId = 0x07D82481;
inline constexpr const char* kLocalizationShortcutSource = "bl_lib/logic/localization_shortcut";

extern const product_platform::LogicRegistration kLocalizationShortcutRegistration;

class LocalizationShortcut final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<ILocalizedShortcuts>,
          product_platform::Sink<ILocaleChangedEvent,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit LocalizationShortcut(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  oru::result_t GetLocalizedShortcut(const oru::string8_t& id, LocalizedShortcutInfo* info) override;
  void OnLocaleChanged(const oru::string8_t& old_locale, const oru::string8_t& new_locale) override;

  // Whether a localized text may become a file or folder name.
  static bool IsSafeName(const oru::string16_t& name) noexcept;

 private:
  ~LocalizationShortcut() override = default;

  oru::objptr_t<ILocalizer> GetLocalizer(const char16_t* scope, const oru::string8_t& locale);
  oru::string16_t LocalizedText(ILocalizer* localizer, const oru::string8_t& key, const oru::string16_t& fallback);
  oru::string16_t LocalizedTextOrEmpty(ILocalizer* localizer, const oru::string8_t& key);
  oru::string16_t Expand(const oru::string16_t& text);

  oru::IStorage* Registry();
  oru::string16_t RegistryValue(const char* name, const oru::string16_t& fallback);
  void SetRegistryValue(const oru::string8_t& name, const oru::string16_t& value);
  oru::string16_t StartMenuFolder();

  bool MoveOrRename(const oru::string16_t& source, const oru::string16_t& new_name);
  void UpdateLinks(const oru::string8_t& locale);
  void Retarget(const oru::string16_t& path, const oru::string8_t& locale, const LocalizedShortcutInfo& info);
  oru::string16_t WebLinkPath(const oru::string8_t& locale);
  void UpdateWebLink(const oru::string8_t& locale);
  void UpdateStartMenuFolder(const oru::string8_t& locale);

  oru::objptr_t<oru::IStorage> m_registry;
};

}  // namespace edition
