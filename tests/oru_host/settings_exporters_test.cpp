#include "oru_host/storage/settings_exporters.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "contracts/storage/packed_storage.h"
#include "doubles/fake_service_locator.h"
#include "oru_host/storage/packed_storage.h"
#include "oru_host/storage/xml_storage.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

using bl::upgrade::IProductConfig;
using oru::result_t;

class SettingsExportersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NewXmlDocument(nullptr, "persistent", persistent.put()), 0);
    exporters.Configure(&locator, persistent);
  }

  // The texts outlive their documents.
  oru::objptr_t<oru::IStorage> Parse(const std::string& text) {
    texts.emplace_back(std::u16string(text.begin(), text.end()).c_str());
    oru::objptr_t<oru::IStorage> root;
    EXPECT_EQ(CreateXmlStorageFactory()->CreateXmlStorageFromString(&texts.back(), true, root.put()), 0);
    return root;
  }

  std::list<oru::string16_t> texts;
  oru::test::FakeServiceLocator locator;
  oru::objptr_t<oru::IStorage> persistent;
  SettingsExporters exporters;
};

TEST_F(SettingsExportersTest, TheOldConfigurationComesFromTheOruSettings) {
  const auto settings = Parse(
      "<oruSettings><services><item name=\"svc.Known\"><settings/></item></services>"
      "<tasks><item name=\"Scan\" type=\"ods\" enabled=\"1\"/><item name=\"Web\" type=\"mon\" enabled=\"0\"/>"
      "<item type=\"nameless\"/></tasks>"
      "<on_demand_tasks><item name=\"Quick\" type=\"ods\"/></on_demand_tasks></oruSettings>");
  IProductConfig* raw = nullptr;
  ASSERT_EQ(exporters.ExportSettings(nullptr, settings.get(), &raw), 0);
  const oru::objptr_t<IProductConfig> config(raw);

  bl::upgrade::TaskDescriptorList tasks;
  ASSERT_EQ(config->GetTaskList(oru::string8_t(), &tasks), 0);
  ASSERT_EQ(tasks.size(), 2u);
  bl::upgrade::TaskDescriptorList ods;
  ASSERT_EQ(config->GetTaskList(oru::string8_t("ods"), &ods), 0);
  ASSERT_EQ(ods.size(), 1u);
  EXPECT_EQ(std::string(ods[0].taskName.c_str()), "Scan");
  TaskConfiguration scan;
  ASSERT_EQ(config->GetTaskConfiguration(oru::string8_t("Scan"), &scan), 0);
  EXPECT_TRUE(scan.enabled);
  EXPECT_EQ(scan.validity, 1u);
  scan.enabled = false;
  ASSERT_EQ(config->SetTaskConfiguration(oru::string8_t("Scan"), scan), 0);
  TaskConfiguration again;
  ASSERT_EQ(config->GetTaskConfiguration(oru::string8_t("Scan"), &again), 0);
  EXPECT_FALSE(again.enabled) << "a change is kept";
  EXPECT_EQ(config->GetTaskConfiguration(oru::string8_t("Missing"), &again), oru::eNotFound);

  bl::upgrade::ProductConfigNameList services;
  ASSERT_EQ(config->GetServiceList(&services), 0);
  ASSERT_EQ(services.size(), 1u);
  oru::anydescrptr_holder_t<> service;
  ASSERT_EQ(config->GetServiceConfig(oru::string16_t(u"svc.Known"), &service), 0);
  EXPECT_TRUE(service.empty()) << "no service manager knows its record";

  bl::upgrade::ProductConfigNameList on_demand;
  ASSERT_EQ(config->GetOnDemandTaskList(oru::string16_t(), &on_demand), 0);
  ASSERT_EQ(on_demand.size(), 1u);
  OnDemandTaskConfig quick;
  EXPECT_EQ(config->GetOnDemandTaskConfig(oru::string16_t(u"Quick"), &quick), 0);
  EXPECT_EQ(config->GetOnDemandTaskConfig(oru::string16_t(u"Other"), &quick), oru::eNotFound);
}

TEST_F(SettingsExportersTest, PersistentDataGoesToItsOwnersNodes) {
  const auto data = Parse(
      "<persistentData><item name=\"owner.One\"><data a=\"1\"><inner b=\"2\"/></data></item>"
      "<item name=\"owner.Two\"/></persistentData>");
  ASSERT_EQ(exporters.ApplyPersistentData(data.get()), 0);
  oru::objptr_t<oru::IStorage> one;
  ASSERT_EQ(persistent->OpenChild("owner.One", one.put()), 0);
  oru::variant_t value;
  ASSERT_EQ(one->GetValue("a", &value, 0), 0);
  EXPECT_EQ(value.get<oru::string16_t>(), oru::string16_t(u"1"));
  oru::objptr_t<oru::IStorage> inner;
  EXPECT_EQ(one->OpenChild("inner", inner.put()), 0);
  oru::objptr_t<oru::IStorage> two;
  EXPECT_LT(persistent->OpenChild("owner.Two", two.put()), 0) << "an owner without data gets nothing";
}

TEST_F(SettingsExportersTest, EitherExporterFailsOnDemand) {
  const auto settings = Parse("<oruSettings/>");
  constexpr result_t kRefused = oru::MakeResult(0x80000046);
  exporters.FailExport(kRefused);
  IProductConfig* raw = reinterpret_cast<IProductConfig*>(1);
  EXPECT_EQ(exporters.ExportSettings(nullptr, settings.get(), &raw), kRefused);
  EXPECT_EQ(raw, nullptr);
  exporters.FailPersistentData(kRefused);
  EXPECT_EQ(exporters.ApplyPersistentData(settings.get()), kRefused);
  exporters.FailPersistentData(0);
  exporters.Configure(&locator, nullptr);
  EXPECT_EQ(exporters.ApplyPersistentData(settings.get()), oru::MakeResult(0x8000006B)) << "nowhere to put it";
}

}  // namespace
}  // namespace oru_host
