// An installation over an older version: the installer leaves the old
// settings as "install.cfg" in the product folder and starts the product in
// init mode; the first start carries them into the product through the
// edition's upgrader, as ztr-service composes the hosts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "core/first_start/init_mode_resetter.h"
#include "core/public/bl_core_object.h"
#include "core/public/bl_settings.h"
#include "doubles/core_hosts.h"
#include "doubles/older_installation.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/storage/packed_storage.h"
#include "oru_host/storage/settings_exporters.h"
#include "oru_host/storage/xml_storage.h"
#include "runtime/objptr.h"
#include "win32/registry/registry.h"
#include "win32/system/clock.h"

namespace {


constexpr char16_t kEnvironmentKey[] = u"Software\\MorvaneLab\\ZTR21.3\\environment";

void SetEnvironmentText(const std::u16string& name, const std::u16string& text) {
  win32::HKEY key = nullptr;
  ASSERT_EQ(win32::RegCreateKeyExW(win32::HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, nullptr, 0,
                                   win32::KEY_WRITE | win32::KEY_WOW64_32KEY, nullptr, &key, nullptr),
            0);
  ASSERT_EQ(win32::RegSetValueExW(key, name.c_str(), 0, win32::REG_SZ, reinterpret_cast<const win32::BYTE*>(text.c_str()),
                                  static_cast<win32::DWORD>((text.size() + 1) * sizeof(char16_t))),
            0);
  win32::RegCloseKey(key);
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class SettingsCarryOverTest : public ::testing::Test {
 protected:
  SettingsCarryOverTest() {
    oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &components);
    oru_host::RegisterPackedStorageComponents(*hosts.locator);
    EXPECT_EQ(oru_host::NewXmlDocument(nullptr, "persistent", persistent_root.put()), 0);
    exporters.Configure(hosts.locator.get(), persistent_root);
    hosts.locator->Register(bl::upgrade::IBelvokSettingsExporter::iid,
                            static_cast<bl::upgrade::IBelvokSettingsExporter*>(&exporters));
    hosts.locator->Register(bl::upgrade::IPersistentDataExporter::iid,
                            static_cast<bl::upgrade::IPersistentDataExporter*>(&exporters));
    // The profiles an installation leaves.
    belvok_host::TaskProfile product{.name = "Product"};
    product.type = "Product";
    product.children = {"Protection", "Updater"};
    hosts.root.Profiles().Add(product);
    for (const char* name : {"Protection", "Updater", "ProcMon"}) {
      belvok_host::TaskProfile child{.name = name};
      child.type = name;
      hosts.root.Profiles().Add(child);
    }
  }
  ~SettingsCarryOverTest() override {
    if (HasFailure()) for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
    hosts.StopAsTheService(nullptr);
    hosts.locator->ReleaseKeptObjects();
  }

  void WaitFor(const std::string& part) {
    // Bounded, so that a line that never comes fails the test instead of
    // hanging it.
    for (int i = 0; hosts.CountContaining(part) == 0; ++i) {
      if (i == 200000) {
        ADD_FAILURE() << "never traced: " << part;
        return;
      }
      std::this_thread::yield();
    }
  }

  // The old installation's settings file in the product folder.
  void WriteInstallConfig() {
    std::ofstream(product_folder.File("install.cfg"), std::ios::binary) << oru::test::OlderInstallationConfig();
  }

  bool HasOwner(const char* owner) {
    oru::objptr_t<oru::IStorage> node;
    return oru::Succeeded(persistent_root->OpenChild(owner, node.put()));
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride installed{clock};
  // Before the hosts, whose locator holds them until it goes.
  oru::objptr_t<oru::IStorage> persistent_root;
  oru_host::SettingsExporters exporters;
  product_platform::test::CoreHosts hosts;
  oru_host::LifeCycleComponents components;
  oru::test::TempFolder product_folder;
};

TEST_F(SettingsCarryOverTest, TheFirstStartOverAnOlderInstallationCarriesItsSettings) {
  SetEnvironmentText(u"ProductRoot", Wide(product_folder.path()));
  SetEnvironmentText(u"ProductType", u"vant");
  WriteInstallConfig();
  ASSERT_NE(hosts.MakeCore(), nullptr);
  ASSERT_EQ(hosts.Start(), 0);
  cBLSettings settings;
  settings.InitMode = BL_INITMODE_INIT | BL_INITMODE_UPGRADE;
  ASSERT_EQ(hosts.CallTaskManagerClient<belvok::TmSettingsOp>(belvok::kTmSetSettings, static_cast<void*>(&settings)), 0);
  hosts.SendToConfiguration(0x384E7D1C);
  WaitFor("bl\t[InitModeResetter]\tOnInitModeReset");

  EXPECT_EQ(hosts.Count("UPGR\tPhase: initialization, upgrade mode is Upgrade; ImportFlags: 0x00000000"), 1u);
  EXPECT_EQ(hosts.Count("UPGR\tPhase: Upgrade succeeded"), 1u);
  EXPECT_LT(hosts.IndexOf("UPGR\tPhase: starting version dependent upgrade"),
            hosts.IndexOf("UPGR\tPhase: start setting ORU services settings"));
  for (const char* service : {"plugins.virtual_keyboard_facade", "other.Service"}) {
    EXPECT_EQ(hosts.Count(std::string("UPGR\tMetainfo not found for ") + service), 1u) << service;
  }
  EXPECT_TRUE(std::filesystem::exists(product_folder.File("install.cfg.imported")));
  EXPECT_FALSE(std::filesystem::exists(product_folder.File("install.cfg")));
  const std::optional<belvok_host::TaskProfile> protection = hosts.root.Profiles().Find("Protection");
  ASSERT_TRUE(protection);
  EXPECT_FALSE(protection->enabled);
  EXPECT_EQ(protection->level, 3u);
  EXPECT_TRUE(hosts.root.Profiles().Find("Updater")->enabled) << "not carried over";
  EXPECT_TRUE(hosts.root.Profiles().Find("ProcMon")->enabled) << "not carried over";
  EXPECT_TRUE(HasOwner("other"));
  EXPECT_FALSE(HasOwner("app_ctrl.application_investigator.ApplicationInvestigator")) << "its data is reset";
}

}  // namespace
