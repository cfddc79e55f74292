/*
 * Checks the watcher that ties one packed file to one installer component. Its constructor
 * subscribes a sink with the installer; LoadCurrentState, or a check naming "VANT", then finds the
 * file, unpacks it and passes the stream to the owner's read callback, and the result goes to the
 * apply callback. The flag given to apply tells the quiet first load from a reload that
 * subscribers should hear of. The packer double supplies the unpacked content, so the file on disk
 * matters only by being there.
 */
#include "updates/updatable_component.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "doubles/auto_update_doubles.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "updates/updatable_data.h"

namespace vant::updatable_base {
namespace {

using oru::test::FakeEnvironment;
using oru::test::FakeServiceLocator;
using oru::test::MemoryTracer;
using oru::test::PackedIOFactoryDouble;
using oru::test::TempFolder;

// The installer: keeps its subscribers and raises the three events.
class InstallerDouble final : public oru::UncountedObjectImpl<IComponentInstallEventsSource> {
 public:
  oru::result_t Subscribe(IComponentInstallEvents* sink) override {
    // A refusal comes before the reference is taken, so a refused sink is neither kept nor owed a
    // Release.
    if (refuse < 0) return refuse;
    sink->AddRef();
    sinks.push_back(sink);
    return oru::sOk;
  }
  oru::result_t Unsubscribe(IComponentInstallEvents* sink) override {
    for (auto it = sinks.begin(); it != sinks.end(); ++it) {
      if (*it == sink) {
        sinks.erase(it);
        sink->Release();
        return oru::sOk;
      }
    }
    return oru::eNotFound;
  }
  // Raises the check on a kept sink, as an installer that still has it.
  oru::result_t Check(IComponentInstallEvents* sink, const std::u16string& name) {
    ComponentInstallRecord record{};
    record.name = {name.data(), name.data() + name.size()};
    return sink->CheckComponentUpdate(&record);
  }

  std::vector<IComponentInstallEvents*> sinks;
  // Any negative value makes Subscribe fail with that code.
  oru::result_t refuse = oru::sOk;

 protected:
  void DeleteThis() override {}
};

class UpdatableComponentTest : public ::testing::Test {
 protected:
  UpdatableComponentTest() {
    environment.SetVariable(u"Bases", folder.Wide());
    // The text in this file is never the threshold; "7" from the packer is. Removing the file
    // makes a load fail, and SetContent changes what a load yields.
    std::ofstream(folder.File("vant.xms")) << "packed";
    packer.SetContent("7");
    locator.Provide(IEnvironment::iid, &environment);
    locator.Provide(IPackedIOFactory::iid, &packer);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IComponentInstallEventsSource::iid, &installer);
  }

  // The owner's callbacks: the unpacked text is the threshold.
  UpdatableBaseCallbacks Callbacks() {
    UpdatableBaseCallbacks callbacks;
    callbacks.read = [](oru::IIO* stream) {
      char text[16] = {};
      uint32_t read = 0;
      // A single read of at most 15 bytes is enough for the short numbers used here. The string is
      // cut to the count read, and std::stoul throws if it does not start with a number.
      EXPECT_EQ(stream->Read(text, sizeof(text) - 1, &read), 0);
      UpdatableDataMap data;
      data[0x4C371A19].attach(static_cast<oru::IObject*>(new WifiProtectionData(std::stoul(std::string(text, read)))));
      return data;
    };
    callbacks.apply = [this](const UpdatableDataMap& data, bool notify) {
      // Looks up the same key that read stored; at() throws if it is absent. The holder is
      // captured through the fixture, so the watcher must not call back after the fixture is gone.
      holder->SetData(data.at(0x4C371A19).get());
      applied.push_back(notify);
    };
    return callbacks;
  }
  // Searches every level for a part of a line, so it shows that a text was traced but not how
  // often.
  bool Traced(const std::string& text) const {
    for (const auto& line : tracer.Lines()) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  TempFolder folder;
  FakeEnvironment environment;
  PackedIOFactoryDouble packer;
  MemoryTracer tracer;
  InstallerDouble installer;
  FakeServiceLocator locator;
  oru::objptr_t<UpdatableDataImpl> holder{new UpdatableDataImpl()};
  std::vector<bool> applied;
};

TEST_F(UpdatableComponentTest, LoadsQuietlyThenReloadsOnTheCheckOfItsComponent) {
  oru::objptr_t<UpdatableComponent> watcher(new UpdatableComponent(&locator, u"%Bases%/vant.xms", Callbacks()));
  // Subscribing happens in the constructor and loading does not: nothing is applied until
  // LoadCurrentState.
  ASSERT_EQ(installer.sinks.size(), 1u);
  watcher->LoadCurrentState();
  EXPECT_EQ(holder->GetEnableThresholdValue(), 7u);
  EXPECT_EQ(applied, (std::vector<bool>{false}));
  // The trace shows the path as it was given, with %Bases% unexpanded.
  EXPECT_TRUE(Traced("Load current state of %Bases%/vant.xms"));

  packer.SetContent("9");
  EXPECT_EQ(installer.Check(installer.sinks[0], u"VANT"), 0);
  EXPECT_EQ(holder->GetEnableThresholdValue(), 9u);
  // One entry for each load: false for the start, true for the reload.
  EXPECT_EQ(applied, (std::vector<bool>{false, true}));
  EXPECT_TRUE(Traced("Checking 'VANT' component update..."));
  EXPECT_TRUE(Traced("UpdateComponent event handler called"));
}

TEST_F(UpdatableComponentTest, OtherComponentsOnlyTraceTheCheck) {
  oru::objptr_t<UpdatableComponent> watcher(new UpdatableComponent(&locator, u"%Bases%/vant.xms", Callbacks()));
  // Three near misses: other case, a longer name with the same beginning, and another component.
  // Each is answered with 0, and since LoadCurrentState was never called, an empty list proves
  // that none of them loaded.
  for (const char16_t* name : {u"vant", u"VANT2", u"BASES"}) {
    EXPECT_EQ(installer.Check(installer.sinks[0], name), 0);
  }
  EXPECT_TRUE(applied.empty());
  EXPECT_TRUE(Traced("Checking 'vant' component update..."));
  EXPECT_FALSE(Traced("UpdateComponent event handler called"));
  // A half-open range: the end points one past the fourth character.
  ComponentNameRange name{u"VANT", u"VANT" + 4};
  EXPECT_EQ(installer.sinks[0]->ComponentInstalling(name), 0);
  EXPECT_EQ(installer.sinks[0]->ComponentInstalled(name), 0);
  EXPECT_TRUE(Traced("ComponentInstalling: component_name = VANT"));
  EXPECT_TRUE(Traced("ComponentInstalled: component_name = VANT"));
  EXPECT_TRUE(applied.empty());
}

TEST_F(UpdatableComponentTest, AFileGoneAtACheckKeepsTheOldValuesAndAnswersTheFailure) {
  oru::objptr_t<UpdatableComponent> watcher(new UpdatableComponent(&locator, u"%Bases%/vant.xms", Callbacks()));
  watcher->LoadCurrentState();
  std::remove(folder.File("vant.xms").c_str());
  // The failure is returned to the installer instead of thrown, and the apply step is not reached,
  // so the holder keeps 7.
  EXPECT_EQ(installer.Check(installer.sinks[0], u"VANT"), oru::eNotFound);
  EXPECT_EQ(holder->GetEnableThresholdValue(), 7u);
  // Here the path is expanded, unlike in the trace of a load.
  EXPECT_TRUE(Traced("Base file " + folder.File("vant.xms") + " not found"));
}

TEST_F(UpdatableComponentTest, AReleasedWatcherUnsubscribesAndItsProxyForwardsNothing) {
  oru::objptr_t<UpdatableComponent> watcher(new UpdatableComponent(&locator, u"%Bases%/vant.xms", Callbacks()));
  IComponentInstallEvents* kept = installer.sinks[0];
  // Unsubscribing releases the installer's own reference, so without this one the proxy could be
  // destroyed before the check below.
  kept->AddRef();  // an installer still delivering an event it had begun
  watcher.reset();
  EXPECT_TRUE(installer.sinks.empty());
  // The proxy outlives its watcher and must not reach it any more; it answers 0 and applies
  // nothing.
  EXPECT_EQ(installer.Check(kept, u"VANT"), 0);
  EXPECT_TRUE(applied.empty());
  kept->Release();
}

TEST_F(UpdatableComponentTest, WithoutAnInstallerOrItsConsentNothingIsBuilt) {
  installer.refuse = oru::eAccessDenied;
  // The constructor throws when Subscribe fails, so no watcher exists that would never hear of an
  // update.
  EXPECT_THROW(UpdatableComponent(&locator, u"%Bases%/vant.xms", Callbacks()), oru::CheckResultFailedException);
  // With no installer to be found at all, the exception is of the same type.
  locator.Provide(IComponentInstallEventsSource::iid, nullptr);
  EXPECT_THROW(UpdatableComponent(&locator, u"%Bases%/vant.xms", Callbacks()), oru::CheckResultFailedException);
}

}  // namespace
}  // namespace vant::updatable_base
