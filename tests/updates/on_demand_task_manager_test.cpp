#include "updates/on_demand_task_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/auto_update_doubles.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/exception.h"
#include "runtime/text_conversion.h"

namespace {

using oru::test::CountingAllocator;
using oru::test::FakeMetaInfoProvider;
using oru::test::FakeServiceLocator;
using oru::test::MemoryTracer;
using oru::test::TaskManagerFacadeDouble;

UpdateSourceSettings Source(uint32_t kind, bool enabled) {
  UpdateSourceSettings source;
  source.kind = kind;
  source.first = oru::string16_t(u"https://example.test/");
  source.value = 3;
  source.enabled = enabled;
  return source;
}

std::string Narrow(const oru::string16_t& text) { return std::string(text.begin(), text.end()); }

class OnDemandTaskManagerTest : public ::testing::Test {
 protected:
  OnDemandTaskManagerTest() {
    locator.Provide(IMetaInfoProvider::iid, &meta_info);
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(ITaskManagerFacade::iid, &facade);
    locator.Provide(oru::ITracer::iid, &tracer);
    UpdaterTaskSettings updater;
    updater.sources.push_back(Source(2, true));
    updater.sources.push_back(Source(5, false));
    updater.value = 7;
    updater.text = oru::string16_t(u"text");
    updater.flags[0] = true;
    updater.flag = false;
    updater.texts.push_back(oru::string8_t("one"));
    updater.last_value = 9;
    facade.SetTask(u"Updater", updater);
  }

  FakeMetaInfoProvider meta_info;
  CountingAllocator allocator;
  TaskManagerFacadeDouble facade;
  MemoryTracer tracer;
  FakeServiceLocator locator;
};

TEST_F(OnDemandTaskManagerTest, CopiesEveryFieldOfTheTasksSettings) {
  OnDemandTaskManager manager(&locator);
  UpdaterTaskSettings target;
  manager.GetTaskConfig(u"Updater", &target);
  ASSERT_EQ(target.sources.size(), 2u);
  EXPECT_EQ(target.sources[0].kind, 2u);
  EXPECT_TRUE(target.sources[0].enabled);
  EXPECT_EQ(Narrow(target.sources[0].first), "https://example.test/");
  EXPECT_EQ(target.sources[0].value, 3);
  EXPECT_EQ(target.sources[1].kind, 5u);
  EXPECT_FALSE(target.sources[1].enabled);
  EXPECT_EQ(target.value, 7);
  EXPECT_EQ(Narrow(target.text), "text");
  EXPECT_TRUE(target.flags[0]);
  EXPECT_FALSE(target.flag);
  ASSERT_EQ(target.texts.size(), 1u);
  EXPECT_STREQ(target.texts[0].c_str(), "one");
  EXPECT_EQ(target.last_value, 9);
  EXPECT_EQ(facade.Calls(), (std::vector<std::u16string>{u"Updater"}));
}

TEST_F(OnDemandTaskManagerTest, ANullTargetReadsTheConfigurationAndCopiesNothing) {
  OnDemandTaskManager manager(&locator);
  EXPECT_NO_THROW(manager.GetTaskConfig(u"Updater", nullptr));
  EXPECT_EQ(facade.Calls().size(), 1u);
}

TEST_F(OnDemandTaskManagerTest, AFacadeFailureIsATaskErrorNamingTheTask) {
  facade.Fail(oru::eNotFound);
  OnDemandTaskManager manager(&locator);
  UpdaterTaskSettings target;
  try {
    manager.GetTaskConfig(u"Updater", &target);
    FAIL() << "no throw";
  } catch (const app_core::helpers::TaskError& e) {
    EXPECT_EQ(e.result(), oru::eNotFound);
    EXPECT_EQ(Narrow(e.GetMessageText()),
              "\"OnDemandTaskManager::GetTaskConfig() failed\" {task 'Updater'}: failed, 0x8000004c (Not found) (0x8000004c)");
  }
  EXPECT_TRUE(target.sources.empty());
}

TEST_F(OnDemandTaskManagerTest, AMissingServiceStopsTheConstructionWithItsCode) {
  for (const oru::iid_t missing : {IMetaInfoProvider::iid, oru::IAllocator::iid, ITaskManagerFacade::iid}) {
    SCOPED_TRACE(missing);
    FakeServiceLocator partial;
    for (const auto& [iid, object] : {std::pair<oru::iid_t, oru::IObject*>{IMetaInfoProvider::iid, &meta_info},
                                      {oru::IAllocator::iid, &allocator},
                                      {ITaskManagerFacade::iid, &facade}}) {
      if (iid != missing) partial.Provide(iid, object);
    }
    try {
      OnDemandTaskManager manager(&partial);
      FAIL() << "no throw";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.result(), oru::eNoInterface);
    }
  }
}

TEST_F(OnDemandTaskManagerTest, GetTaskSettingsAnswersCodesAndLetsNoExceptionOut) {
  UpdaterTaskSettings target;
  EXPECT_EQ(task_settings_helpers::GetTaskSettings(&locator, u"Updater", &target), 0);
  EXPECT_EQ(target.sources.size(), 2u);

  EXPECT_EQ(task_settings_helpers::GetTaskSettings(&locator, u"Unknown", &target), oru::eNotFound);
  facade.Fail(static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(task_settings_helpers::GetTaskSettings(&locator, u"Updater", &target),
            static_cast<oru::result_t>(0x80000040));
  bool traced = false;
  for (const auto& line : tracer.Lines()) {
    if (line.level == 300 && line.text.find("task_settings_helpers::GetTaskSettings") != std::string::npos) {
      traced = true;
    }
  }
  EXPECT_TRUE(traced);

  FakeServiceLocator empty;
  EXPECT_EQ(task_settings_helpers::GetTaskSettings(&empty, u"Updater", &target), oru::eNoInterface);
  EXPECT_EQ(target.sources.size(), 2u);
}

TEST_F(OnDemandTaskManagerTest, SettingsOfAnotherStructureAreNotCopiedAsTheUpdaters) {
  // A task whose settings are some other record: copying them as the
  // Updater's would read past their end.
  class OtherFacade final : public TaskManagerFacadeDouble {
   public:
    oru::result_t GetTaskConfig(const char16_t*, TaskConfiguration* configuration) override {
      AutoUpdateSettings other;
      configuration->settings.clone_from(other, &heap);
      return oru::sOk;
    }
    CountingAllocator heap;
  } other;
  locator.Provide(ITaskManagerFacade::iid, &other);
  UpdaterTaskSettings target;
  EXPECT_EQ(task_settings_helpers::GetTaskSettings(&locator, u"Updater", &target), oru::eInvalidType);
  EXPECT_TRUE(target.sources.empty());
}

}  // namespace
