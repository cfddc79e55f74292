// The edition's catalogue id and the product locale through both hosts as
// ztr-service brings them up: the module loads the project's cbi.so from
// the product folder; a locale set through one host is stored in the
// registry database of the data folder and read by the next host over it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "contracts/product_info/custom_build_info.h"
#include "contracts/product_info/product_locale.h"
#include "doubles/core_hosts.h"
#include "doubles/temp_folder.h"
#include "module/public/module_entry.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/framework/localization.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/registry/registry.h"
#include "win32/registry/sqlite_registry.h"
#include "win32/registry/sqlite_registry_store.h"

namespace {

using product_platform::test::CoreHosts;
using product_platform::test::ModuleEntries;

constexpr const char16_t* kEnvironmentKey = u"Software\\MorvaneLab\\ZTR21.3\\environment";

// Without ZTR_BUILD_DIR the paths are relative to the working directory, so the test then has to
// run from the folder that holds lib.
std::string BuildDir() {
  const char* dir = std::getenv("ZTR_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

// Widens one char to one UTF-16 unit without decoding, so the text has to be ASCII; that includes
// the build and data folder paths passed through here.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The zero-filled buffer has room for one unit more than the text, which leaves the terminator a
// REG_SZ value carries: "vant" takes 10 bytes, 8 of text and 2 of zero.
void SetText(const std::u16string& name, const std::u16string& text) {
  std::vector<win32::BYTE> bytes((text.size() + 1) * sizeof(char16_t), 0);
  std::memcpy(bytes.data(), text.data(), text.size() * sizeof(char16_t));
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kEnvironmentKey, name, win32::REG_SZ, bytes);
}

// Failures come back as marker texts, so a failed comparison shows whether the key or the value
// was missing.
std::u16string GetText(const std::u16string& name) {
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, win32::KEY_READ, &key) != 0) return u"<no key>";
  char16_t buffer[64] = {};
  win32::DWORD type = 0;
  // Holding back one unit of the zeroed buffer keeps the result terminated whatever the stored
  // bytes are: 126 of the 128 bytes may be filled.
  win32::DWORD size = sizeof(buffer) - sizeof(char16_t);
  const win32::LSTATUS rc =
      win32::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<win32::BYTE*>(buffer), &size);
  win32::RegCloseKey(key);
  if (rc != 0 || type != win32::REG_SZ) return u"<none>";
  return std::u16string(buffer);
}

// One host over the data folder, its core started.
class ProductHost {
 public:
  // The components are registered before the core is made and started. The checks are EXPECT
  // because ASSERT returns a value-less statement that a constructor can't use, so a failed step
  // is recorded and the next one still runs.
  explicit ProductHost(const std::string& data_dir)
      : hosts(std::make_unique<CoreHosts>(ModuleEntries{&BelvokPluginMessageHandler, &oruGetObjectFactory}, true,
                                          data_dir)) {
    EXPECT_EQ(oru_host::RegisterLifeCycleComponents(*hosts->locator), 0);
    EXPECT_EQ(oru_host::RegisterLocalizationComponents(*hosts->locator, BuildDir() + "/lib/loc"), 0);
    EXPECT_NE(hosts->MakeCore(), nullptr);
    EXPECT_EQ(hosts->Start(), 0);
  }
  ~ProductHost() {
    EXPECT_EQ(hosts->Stop(), 0);
    EXPECT_EQ(hosts->DestroyCore(), 0);
  }
  // A failed lookup is recorded with the interface id in hex and the pointer is still returned, so
  // callers assert on it before use.
  template <class I>
  oru::objptr_t<I> Get() {
    oru::objptr_t<I> out;
    EXPECT_EQ(hosts->locator->GetInterface(I::iid, 0, out.put_void()), oru::sOk) << std::hex << I::iid;
    return out;
  }

  std::unique_ptr<CoreHosts> hosts;
};

TEST(CustomBuildLocaleTest, TheEditionsIdAndAStoredLocaleThroughBothHosts) {
  oru::test::TempFolder data;
  // The host program's environment reads the registry database of the data folder.
  win32::SqliteRegistryStore store(win32::SqliteRegistry::Open(data.path()));
  // Installed before the first SetText, which would otherwise write to another store. Locals are
  // destroyed in reverse, so the override ends before the store, and the store before its folder.
  win32::ScopedRegistryStoreOverride installed(store);
  SetText(u"ProductType", u"vant");
  SetText(u"ProductFolder", Wide(BuildDir() + "/lib"));
  SetText(u"Data", Wide(data.path()));
  SetText(u"Localization", u"en-US");
  SetText(u"LocalizationList", u"en-US;de-DE");

  {
    // The inner scope stops this host before the next one starts. The interface pointers are
    // declared after the host and so are released before its core is destroyed.
    ProductHost host(data.path());
    const oru::objptr_t<edition::ICustomBuildInfoProvider> catalogue = host.Get<edition::ICustomBuildInfoProvider>();
    ASSERT_TRUE(catalogue);
    EXPECT_EQ(catalogue->CheckCustomBuildInfoVersion(), oru::sOk);
    uint32_t id = 0;
    EXPECT_EQ(catalogue->GetApplicationId(&id), oru::sOk);
    EXPECT_EQ(id, 2103u);

    const oru::objptr_t<edition::IProductLocaleSetter> setter = host.Get<edition::IProductLocaleSetter>();
    ASSERT_TRUE(setter);
    EXPECT_EQ(setter->SetLocale(oru::string8_t("de-DE")), oru::sOk);
    EXPECT_EQ(host.hosts->CountContaining("New service localization: de-DE"), 1u);
    EXPECT_EQ(GetText(u"Localization"), u"de-DE");
  }
  {
    // Nothing sets a locale in this scope, and the value written at the start was en-US, so de-DE
    // can only come from what the first host stored.
    ProductHost host(data.path());
    const oru::objptr_t<edition::IProductLocalizer> localizer = host.Get<edition::IProductLocalizer>();
    ASSERT_TRUE(localizer);
    EXPECT_EQ(std::string(localizer->GetLocale().view()), "de-DE");
  }
}

}  // namespace
