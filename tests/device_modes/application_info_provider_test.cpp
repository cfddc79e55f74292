#include "device_modes/application_info_provider.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"

namespace product_platform {
namespace {

class ModuleDouble final : public oru::ObjectImpl<app_ctrl::IModuleInfo> {
 public:
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t GetPath(oru::string16_t* out) override {
    if (path_result != 0) return path_result;
    *out = path;
    return oru::sOk;
  }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t GetVersion(app_ctrl::ModuleVersionInfo* out) override {
    for (int i = 0; i < 4; ++i) out->texts[i] = version.texts[i];
    return version_result;
  }
  oru::string16_t path;
  app_ctrl::ModuleVersionInfo version;
  oru::result_t path_result = 0;
  oru::result_t version_result = 0;
};

class ApplicationDouble final : public oru::ObjectImpl<app_ctrl::IApplication> {
 public:
  explicit ApplicationDouble(oru::objptr_t<ModuleDouble> module) : m_module(std::move(module)) {}
  oru::result_t GetId(uint64_t* id) override {
    *id = 0xABCDEF0123;
    return oru::sOk;
  }
  oru::result_t GetExecutableModule(app_ctrl::IModuleInfo** out) override {
    m_module->AddRef();
    *out = m_module.get();
    return oru::sOk;
  }

 private:
  oru::objptr_t<ModuleDouble> m_module;
};

class ProcessDouble final : public oru::ObjectImpl<app_ctrl::IProcess> {
 public:
  explicit ProcessDouble(oru::objptr_t<ApplicationDouble> application) : m_application(std::move(application)) {}
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t GetApplication(app_ctrl::IApplication** out) override {
    if (result != 0) return result;
    m_application->AddRef();
    *out = m_application.get();
    return oru::sOk;
  }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t GetHostApplication(app_ctrl::IApplication**) override { return oru::sFalse; }
  oru::result_t result = 0;

 private:
  oru::objptr_t<ApplicationDouble> m_application;
};

class ApplicationInfoProviderTest : public ::testing::Test {
 protected:
  ApplicationInfoProviderTest() { locator.Provide(oru::ITracer::iid, &tracer); }
  bool Traced(uint32_t level, const std::string& text) const {
    for (const auto& line : tracer.Lines()) {
      if (line.level == level && line.text == text) return true;
    }
    return false;
  }

  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
};

TEST_F(ApplicationInfoProviderTest, DescriptionAndNameFromTheVersionTextsOrTheFileName) {
  struct Case {
    const char16_t* path;
    const char16_t* v1;
    const char16_t* v4;
    const char16_t* description;
    const char16_t* name;
  };
  const Case cases[] = {
      {u"C:\\Apps\\show.exe", u"", u"", u"show.exe", u"show.exe"},
      {u"C:\\Apps\\show.exe", u"Show", u"", u"show.exe", u"Show"},
      {u"C:\\Apps\\show.exe", u"Show", u"Show Pro", u"Show Pro", u"Show Pro"},
      {u"C:\\Apps\\show.exe", u"", u"Show Pro", u"Show Pro", u"Show Pro"},
      {u"C:show.exe", u"", u"", u"show.exe", u"show.exe"},
      {u"C:\\Apps\\", u"", u"", u"", u""},
      {u"", u"", u"", u"", u""},
      {u"", u"Show", u"", u"", u"Show"},
  };
  ApplicationInfoProvider provider(&locator);
  EXPECT_TRUE(Traced(700, "product_platform::ApplicationInfoProvider::ApplicationInfoProvider"));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    oru::objptr_t<ModuleDouble> module(new ModuleDouble());
    module->path = oru::string16_t(c.path);
    module->version.texts[0] = oru::string16_t(c.v1);
    module->version.texts[1] = oru::string16_t(u"second");
    module->version.texts[3] = oru::string16_t(c.v4);
    ApplicationInfo info;
    provider.GetApplicationInfoFromModuleInfo(*module, info);
    EXPECT_EQ(info.path, oru::string16_t(c.path));
    EXPECT_EQ(info.description, oru::string16_t(c.description));
    EXPECT_EQ(info.name, oru::string16_t(c.name));
  }
}

TEST_F(ApplicationInfoProviderTest, AVersionThatCannotBeReadFallsBackOrThrows) {
  struct Case {
    uint32_t result;
    bool throws;
    uint32_t level;
    const char* trace;
  };
  const Case cases[] = {
      {0x8000004C, false, 700,
       "product_platform::ApplicationInfoProvider::GetApplicationInfoFromModuleInfo GetVersion returen "
       "oru::eNotFound or oru::eFileNotFound"},
      {0x80010102, false, 700,
       "product_platform::ApplicationInfoProvider::GetApplicationInfoFromModuleInfo GetVersion returen "
       "oru::eNotFound or oru::eFileNotFound"},
      {0x80000045, false, 500, "GetVersion returned accessDenied, trying to fill appInfo fields without ModuleVersionInfo"},
      {0x80000040, true, 0, nullptr},
  };
  ApplicationInfoProvider provider(&locator);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    tracer.ClearRecords();
    oru::objptr_t<ModuleDouble> module(new ModuleDouble());
    module->path = oru::string16_t(u"C:\\Apps\\show.exe");
    module->version.texts[3] = oru::string16_t(u"ignored");
    module->version_result = static_cast<oru::result_t>(c.result);
    ApplicationInfo info;
    if (c.throws) {
      EXPECT_THROW(provider.GetApplicationInfoFromModuleInfo(*module, info), oru::CheckResultFailedException);
      EXPECT_EQ(info.path, oru::string16_t(u"C:\\Apps\\show.exe")) << "what was filled stays";
      continue;
    }
    provider.GetApplicationInfoFromModuleInfo(*module, info);
    EXPECT_TRUE(Traced(c.level, c.trace));
    EXPECT_EQ(info.name, oru::string16_t(u"show.exe")) << "the version texts are not used";
  }
}

TEST_F(ApplicationInfoProviderTest, FromAProcessThroughItsApplication) {
  oru::objptr_t<ModuleDouble> module(new ModuleDouble());
  module->path = oru::string16_t(u"C:\\Apps\\show.exe");
  module->version.texts[0] = oru::string16_t(u"Show");
  oru::objptr_t<ApplicationDouble> application(new ApplicationDouble(module));
  oru::objptr_t<ProcessDouble> process(new ProcessDouble(application));
  ApplicationInfoProvider provider(&locator);
  const ApplicationInfo info = provider.GetApplicationInfoFromProcess(*process);
  EXPECT_EQ(info.applicationId, 0xABCDEF0123u);
  EXPECT_EQ(info.processId, 0u) << "set by whoever asks";
  EXPECT_EQ(info.name, oru::string16_t(u"Show"));
  EXPECT_TRUE(Traced(700, "Got application info for applicationId: abcdef0123 , path: [C:\\Apps\\show.exe], "
                          "description: [show.exe], name: [Show]"));
  process->result = oru::eAccessDenied;
  EXPECT_THROW(provider.GetApplicationInfoFromProcess(*process), oru::CheckResultFailedException);
  module->path_result = oru::eNotFound;
  process->result = 0;
  EXPECT_THROW(provider.GetApplicationInfoFromProcess(*process), oru::CheckResultFailedException);
}

}  // namespace
}  // namespace product_platform
