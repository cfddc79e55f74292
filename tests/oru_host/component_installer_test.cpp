#include "oru_host/simulations/component_installer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace {

class InstallSink final : public oru::UncountedObjectImpl<IComponentInstallEvents> {
 public:
  explicit InstallSink(std::vector<std::string>& log, const char* tag) : m_log(log), m_tag(tag) {}
  oru::result_t ComponentInstalling(ComponentNameRange name) override { return Note("installing", name); }
  oru::result_t CheckComponentUpdate(const ComponentInstallRecord* record) override {
    return Note("check", record->name);
  }
  oru::result_t ComponentInstalled(ComponentNameRange name) override { return Note("installed", name); }
  oru::result_t answer = oru::sOk;

 protected:
  void DeleteThis() override {}

 private:
  oru::result_t Note(const char* what, ComponentNameRange name) {
    m_log.push_back(std::string(m_tag) + " " + what + " " + std::string(name.begin, name.end));
    return answer;
  }
  std::vector<std::string>& m_log;
  const char* m_tag;
};

TEST(ComponentInstallerTest, EachSubscriberHearsTheStartTheCheckAndTheEndInOrder) {
  // The sinks outlive the installer, which holds them.
  std::vector<std::string> log;
  InstallSink first(log, "a");
  InstallSink second(log, "b");
  const auto installer = oru_host::CreateComponentInstaller();
  second.answer = static_cast<oru::result_t>(0x80000001);
  ASSERT_EQ(installer->Subscribe(&first), oru::sOk);
  ASSERT_EQ(installer->Subscribe(&second), oru::sOk);
  EXPECT_EQ(installer->Subscribe(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(installer->Install(u"VANT"), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(log, (std::vector<std::string>{"a installing VANT", "b installing VANT", "a check VANT", "b check VANT",
                                           "a installed VANT", "b installed VANT"}));
  log.clear();
  EXPECT_EQ(installer->Unsubscribe(&second), oru::sOk);
  EXPECT_EQ(installer->Unsubscribe(&second), oru::eNotFound);
  EXPECT_EQ(installer->Install(u"vant"), oru::sOk);
  EXPECT_EQ(log, (std::vector<std::string>{"a installing vant", "a check vant", "a installed vant"}));
}

}  // namespace

namespace {

TEST(ComponentInstallerTest, RefusesSubscriptionsOnDemand) {
  std::vector<std::string> log;
  InstallSink sink(log, "a");
  const auto installer = oru_host::CreateComponentInstaller();
  installer->RefuseSubscriptions(static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(installer->Subscribe(&sink), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(installer->Install(u"VANT"), oru::sOk);
  EXPECT_TRUE(log.empty());
  installer->RefuseSubscriptions(oru::sOk);
  EXPECT_EQ(installer->Subscribe(&sink), oru::sOk);
  EXPECT_EQ(installer->Unsubscribe(&sink), oru::sOk);
}

}  // namespace
