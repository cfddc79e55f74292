#include "updates/service_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace {

using oru::test::FakeMetaInfoProvider;
using oru::test::FakeServiceLocator;

// Records what slot 4 is handed; answers a chosen code.
class ServiceManagerDouble final : public oru::UncountedObjectImpl<IServiceManager> {
 public:
  oru::result_t SetServiceSettings(const char16_t* name, const oru::anydescrptr_holder_t<>* settings) override {
    names.emplace_back(name);
    if (const auto* handed = settings->get<AutoUpdateSettings>()) stored = *handed;
    return answer;
  }
  oru::result_t UpdateServiceSettings(oru::clsid_t, uint32_t, IServiceSettingsModifier*, uint32_t*) override {
    return oru::eNotImplemented;
  }
  oru::result_t FlushServiceSettings() override { return oru::eNotImplemented; }
  oru::result_t GetServiceSettings(const char16_t*, const oru::anydescrptr_holder_t<>*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetServiceDefaultConfig(const char16_t*, ServiceDefaultConfig*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetServiceSettings(oru::clsid_t, const oru::anydescrptr_holder_t<>*) override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved10() override { return oru::eNotImplemented; }
  oru::result_t GetServiceList(oru::iid_t, ServiceList*) override { return oru::eNotImplemented; }
  oru::result_t Reserved12() override { return oru::eNotImplemented; }
  oru::result_t Reserved13() override { return oru::eNotImplemented; }
  oru::result_t Reserved14() override { return oru::eNotImplemented; }
  oru::result_t Reserved15() override { return oru::eNotImplemented; }
  oru::result_t Reserved16() override { return oru::eNotImplemented; }
  oru::result_t Reserved17() override { return oru::eNotImplemented; }

  std::vector<std::u16string> names;
  AutoUpdateSettings stored;
  oru::result_t answer = oru::sOk;

 protected:
  void DeleteThis() override {}
};

std::string Narrow(const oru::string16_t& text) { return std::string(text.begin(), text.end()); }

class ServiceManagerTest : public ::testing::Test {
 public:
  ServiceManagerTest() {
    locator.Provide(IServiceManager::iid, &manager);
    locator.Provide(IMetaInfoProvider::iid, &meta_info);
  }

  ServiceManagerDouble manager;
  FakeMetaInfoProvider meta_info;
  FakeServiceLocator locator;
};

TEST_F(ServiceManagerTest, HandsTheNamedSettingsWithTheirDescriptor) {
  const AutoUpdateSettings settings{90, 20, true};
  ServiceManager(&locator).SetServiceSettings(u"bl.AutoUpdate", &settings);
  EXPECT_EQ(manager.names, (std::vector<std::u16string>{u"bl.AutoUpdate"}));
  EXPECT_EQ(manager.stored.successPeriod, 90u);
  EXPECT_EQ(manager.stored.failurePeriod, 20u);
  EXPECT_TRUE(manager.stored.acceptNotifiedPeriods);
  EXPECT_EQ(meta_info.Requests(), (std::vector<oru::types::serid_t>{0x6313A73D}));
}

TEST_F(ServiceManagerTest, ARefusalIsANamedObjectError) {
  struct Case {
    const char* what;
    void (*arrange)(ServiceManagerTest&);
    oru::result_t code;
  };
  const Case cases[] = {
      {"manager refuses", [](ServiceManagerTest& t) { t.manager.answer = oru::eAccessDenied; }, oru::eAccessDenied},
      {"descriptor unknown", [](ServiceManagerTest& t) { t.meta_info.Remove(0x6313A73D); }, oru::eNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceManagerTest& t = *this;
    t.manager.answer = oru::sOk;
    t.meta_info.Add(oru::SerObjTraits<AutoUpdateSettings>::descriptor);
    c.arrange(t);
    const AutoUpdateSettings settings{90, 20, true};
    try {
      ServiceManager(&locator).SetServiceSettings(u"bl.AutoUpdate", &settings);
      FAIL() << "no throw";
    } catch (const app_core::helpers::NamedObjectError& e) {
      EXPECT_EQ(e.result(), c.code);
      EXPECT_EQ(Narrow(e.name()), "bl.AutoUpdate");
      EXPECT_EQ(Narrow(e.GetMessageText()).rfind("\"Can't set service settings\" 'bl.AutoUpdate': failed, ", 0), 0u);
    }
  }
}

TEST_F(ServiceManagerTest, WithoutTheServiceManagerNothingIsBuilt) {
  locator.Provide(IServiceManager::iid, nullptr);
  EXPECT_THROW(ServiceManager{&locator}, oru::CheckResultFailedException);
}

}  // namespace
