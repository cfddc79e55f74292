/*
 * Checks that the event sources reach the right subscribers, both when they are looked up through
 * the locator and when they are used directly. One sink class stands in for every kind of
 * subscriber and writes what it hears as text, so a test fires an event and then compares the
 * lines. Plain subscribers are removed by their own pointer, by-name subscribers by the handle
 * their subscription returned. The sinks live on the stack, so each test unsubscribes them before
 * it ends.
 */
#include "oru_host/ui_transport/tm_event_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/object_impl.h"
#include "vpn/public/vpn_client_settings.h"

namespace oru_host {
namespace {

class Sinks final
    : public oru::UncountedObjectImpl<ISettingsChangeSink, IServiceConfigurationSink, ITaskConfigurationSink> {
 public:
  // Adds the three arguments up, so one number shows that they all arrived: 1, 2 and 3 give
  // "settings 6".
  void OnSettingsChange(uintptr_t a, uintptr_t b, uintptr_t c) override {
    heard.push_back("settings " + std::to_string(a + b + c));
  }
  oru::result_t OnServiceSettingsChanged(const char16_t* name, const oru::anydescrptr_holder_t<>* settings) override {
    // Missing settings and a switch that is off both read as "off"; only a value with the switch
    // on gives "on".
    const auto* value = settings != nullptr ? settings->get<vpn::VpnClientSettings>() : nullptr;
    // Narrows the name one character at a time, which keeps the text only for plain ASCII names
    // like those used here.
    heard.push_back("named " + std::string(name, name + std::char_traits<char16_t>::length(name)) + " " +
                    (value != nullptr && value->trafficLeakPrevention ? "on" : "off"));
    return oru::eNotImplemented;
  }
  oru::result_t OnConfigurationRead() override { return 0; }
  void OnConfigurationNotice(uintptr_t, uintptr_t) override {}
  void OnConfigurationUpdate(uintptr_t, uintptr_t) override {}
  oru::result_t OnServiceConfigured(const char16_t*, uintptr_t value) override {
    heard.push_back("service " + std::to_string(value));
    // An answer unlike the usual zero, so the test can see that the firing call hands back the
    // sink's own result.
    return 5;
  }
  oru::result_t OnTaskConfigurationChanged(uintptr_t, const TaskConfigurationProfile* profile, uintptr_t,
                                           const TaskConfigurationRecord* now, const TaskConfigurationRecord*,
                                           const TaskConfigurationInitiator* initiator) override {
    heard.push_back(std::string("task ") + profile->taskName + " " + std::to_string(now->runMode) + " " +
                    std::to_string(initiator->kind));
    return task_answer;
  }
  std::vector<std::string> heard;
  // What the task sink answers; a test changes it to see the value come back from the firing call.
  oru::result_t task_answer = 0;

 protected:
  // Empty because the object belongs to the test's stack frame and must not be deleted through an
  // interface.
  void DeleteThis() override {}
};

// Looks an interface up by its own id, which is what makes the cast from the untyped pointer
// correct. A failure is only recorded here, since ASSERT macros cannot be used in a function that
// returns a value.
template <class I>
oru::objptr_t<I> Ask(ServiceLocator& locator) {
  void* raw = nullptr;
  EXPECT_EQ(locator.GetInterface(I::iid, 0, &raw), 0) << std::hex << I::iid;
  return oru::objptr_t<I>(static_cast<I*>(raw));
}

TEST(TmEventSourcesTest, RegisteredSourcesReachTheirSinks) {
  auto locator = CreateMinimalLocator(0, [](uint32_t, std::string_view) {});
  const auto sources = RegisterTmEventSources(*locator);
  ASSERT_TRUE(sources);
  Sinks sinks;
  // Each source as the locator answers it, Subscribe at slot 3.
  EXPECT_EQ(Ask<ISettingsChangeSource>(*locator)->Subscribe(static_cast<ISettingsChangeSink*>(&sinks)), 0);
  EXPECT_EQ(Ask<IServiceConfigurationSource>(*locator)->Subscribe(static_cast<IServiceConfigurationSink*>(&sinks)),
            0);
  EXPECT_EQ(Ask<ITaskConfigurationSource>(*locator)->Subscribe(static_cast<ITaskConfigurationSink*>(&sinks)), 0);
  EXPECT_EQ(sources->SettingsChangeSinks(), 1u);
  EXPECT_EQ(sources->ServiceConfigurationSinks(), 1u);
  EXPECT_EQ(sources->TaskConfigurationSinks(), 1u);

  sources->FireSettingsChange(1, 2, 3);
  EXPECT_EQ(sources->FireServiceConfigured(u"x", 7), 5);
  TaskConfigurationRecord now{};
  now.runMode = 2;
  TaskConfigurationInitiator initiator{};
  initiator.kind = 1;
  sinks.task_answer = oru::eUnexpected;
  // Run mode 2 and initiator kind 1 turn up in the sink's line as "task Updater 2 1".
  EXPECT_EQ(sources->FireTaskConfigurationChanged({"Updater"}, now, {}, initiator), oru::eUnexpected);
  EXPECT_EQ(sinks.heard, (std::vector<std::string>{"settings 6", "service 7", "task Updater 2 1"}));
  // Clearing the locator drops its registrations, but the test's own pointer keeps the sources
  // alive, subscribers included.
  locator->Clear();
  EXPECT_EQ(sources->SettingsChangeSinks(), 1u) << "the sinks stay until they unsubscribe";
  // The casts choose which source's Unsubscribe is called and which of the sink's interfaces is
  // passed, matching the pointer used to subscribe.
  static_cast<ISettingsChangeSource*>(sources.get())->Unsubscribe(static_cast<ISettingsChangeSink*>(&sinks));
  static_cast<IServiceConfigurationSource*>(sources.get())
      ->Unsubscribe(static_cast<IServiceConfigurationSink*>(&sinks));
  static_cast<ITaskConfigurationSource*>(sources.get())->Unsubscribe(static_cast<ITaskConfigurationSink*>(&sinks));
}

TEST(TmEventSourcesTest, ByNameSubscribersHearTheirServiceOnlyUntilTheirHandleEnds) {
  const auto sources = TmEventSources::Create();
  ISettingsChangeSource* source = sources.get();
  Sinks first;
  Sinks second;
  oru::IObject* handle = static_cast<ISettingsChangeSink*>(&first);
  EXPECT_EQ(source->SubscribeServiceSettings(nullptr, static_cast<ISettingsChangeSink*>(&first), &handle),
            oru::eInvalidArgument);
  EXPECT_EQ(source->SubscribeServiceSettings(u"bl.VpnClientLogic", nullptr, &handle), oru::eInvalidArgument);
  ASSERT_EQ(source->SubscribeServiceSettings(u"bl.VpnClientLogic", static_cast<ISettingsChangeSink*>(&first), &handle),
            0);
  // Taken over at once, because the next subscription writes its handle into the same variable.
  const oru::objptr_t<oru::IObject> first_handle(handle);
  ASSERT_EQ(source->SubscribeServiceSettings(u"bl.Other", static_cast<ISettingsChangeSink*>(&second), &handle), 0);
  const oru::objptr_t<oru::IObject> second_handle(handle);
  EXPECT_NE(first_handle.get(), second_handle.get());
  // The second sink now listens in two ways, by name for another service and as a plain
  // subscriber, so its silence below covers both.
  EXPECT_EQ(source->Subscribe(static_cast<ISettingsChangeSink*>(&second)), 0);
  EXPECT_EQ(sources->ServiceSettingsSinks(), 2u);
  EXPECT_EQ(source->Reserved5(), oru::eNotImplemented);

  vpn::VpnClientSettings settings;
  settings.trafficLeakPrevention = true;
  const oru::anydescrptr_holder_t<> holder(&settings, &vpn::kVpnClientSettingsDescriptor, nullptr);
  sources->FireServiceSettingsChanged(u"bl.VpnClientLogic", holder);
  EXPECT_EQ(first.heard, (std::vector<std::string>{"named bl.VpnClientLogic on"}));
  EXPECT_TRUE(second.heard.empty()) << "another service's subscriber and the slot-3 sinks hear nothing";

  EXPECT_EQ(source->Unsubscribe(first_handle.get()), 0);
  // An ended handle is refused with a failure code, not accepted twice. The smart pointer still
  // holds the object, so its address can be passed again.
  EXPECT_EQ(source->Unsubscribe(first_handle.get()), static_cast<oru::result_t>(0x8000004C));
  sources->FireServiceSettingsChanged(u"bl.VpnClientLogic", holder);
  EXPECT_EQ(first.heard.size(), 1u);
  EXPECT_EQ(source->Unsubscribe(second_handle.get()), 0);
  EXPECT_EQ(source->Unsubscribe(static_cast<ISettingsChangeSink*>(&second)), 0) << "slot 4 ends a slot-3 sink too";
  // Both lists are counted, since a by-name subscription and a plain one are kept apart even for
  // the same sink.
  EXPECT_EQ(sources->ServiceSettingsSinks(), 0u);
  EXPECT_EQ(sources->SettingsChangeSinks(), 0u);
}

}  // namespace
}  // namespace oru_host
