/*
 * Drives the logic behind IGuiMock against a host-side root whose configuration object and call
 * log stand in for the framework. A request goes from SendRequest through a cGuiMockRequest to a
 * handler that copies what it sees into a SeenRequest, while a system message is read back from
 * the root's recorded calls. Other tests check how framework codes are translated, how requests
 * are copied, and the registration record. The root and its configuration object have to be in
 * place before the logic is used.
 */
#include "core/logics/gui_mock.h"

#include <gtest/gtest.h>

#include <string>

#include "belvok_host/belvok_root.h"
#include "core/public/belvok_root_services.h"
#include "doubles/record_ids.h"
#include "doubles/recording_core.h"
#include "runtime/belvok_root.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace bl_lib {
namespace {

using Table = belvok_host::BelvokRoot::Table;

// A null buffer becomes an empty string, because building a u16string from a null pointer is
// undefined. A null text and an empty text therefore compare equal in these tests.
std::u16string Text(const cStringObj& text) {
  return text.data == nullptr ? std::u16string() : std::u16string(text.data, text.length);
}

// What the configuration object saw of a request while it had it.
struct SeenRequest {
  uint32_t serid = 0;
  uint32_t request_serid = 0;
  std::u16string text;
  uint32_t value = 0;
  uint64_t value64 = 0;
  int count = 0;
};

// Installs the root globally and hands its configuration object to the recording core before the
// logic is constructed. Tests then call through the IGuiMock pointer got by QueryInterface rather
// than through the class.
class GuiMockTest : public ::testing::Test {
 protected:
  GuiMockTest() {
    bv_oru::SetBelvokRoot(root.Object());
    setting.core.SetConfigurationObject(root.ConfigurationObject().Ref());
    logic = oru::objptr_t<GuiMockImpl>(new GuiMockImpl(setting.context));
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(IGuiMock::iid, &raw), 0);
    mock = oru::objptr_t<IGuiMock>(static_cast<IGuiMock*>(raw));
  }
  ~GuiMockTest() override {
    // Both pointers to the logic are dropped while the root is still installed, so its destruction
    // does not run with the global root already cleared.
    mock.reset();
    logic.reset();
    bv_oru::SetBelvokRoot(nullptr);
  }

  // The configuration object's request slot keeps what it was handed and
  // answers `answer`.
  void WatchRequests(oru::result_t answer) {
    // The values are copied out during the call, since the request's text has been freed by the
    // time SendRequest returns. Setting the handler again replaces the answer, which the table of
    // codes relies on.
    root.ConfigurationObject().SetHandler(belvok::kOpConfigurationRequest, [this, answer](const auto& args) {
      seen.serid = static_cast<uint32_t>(args[0]);
      const auto* request = reinterpret_cast<const cSerializable*>(args[1]);
      seen.request_serid = request->GetSerId();
      // A request of another type still has its id and the call counted, but leaves the text and
      // values as they were.
      const auto* typed = dynamic_cast<const cGuiMockRequest*>(request);
      if (typed != nullptr) {
        seen.text = Text(typed->text);
        seen.value = typed->value;
        seen.value64 = typed->value64;
      }
      ++seen.count;
      // Widened through uint32_t so that the upper half of a 64-bit slot is zero: 0x800000C5 stays
      // 0x800000C5.
      return uintptr_t{static_cast<uint32_t>(answer)};
    });
  }

  belvok_host::BelvokRoot root;
  product_platform::test::RecordingCoreSetting setting;
  oru::objptr_t<GuiMockImpl> logic;
  oru::objptr_t<IGuiMock> mock;
  SeenRequest seen;
};

TEST_F(GuiMockTest, Slot4HandsTheConfigurationObjectARequestWithTheThreeValues) {
  WatchRequests(0);
  const size_t blocks_before = root.Heap().LiveBlocks();
  EXPECT_EQ(mock->SendRequest(u"C:\\scan me", 17, 0x1234567890ABCDEFull), 0);
  EXPECT_EQ(seen.count, 1);
  EXPECT_EQ(seen.serid, 0x130200u);
  EXPECT_EQ(seen.request_serid, 0x130200u);
  EXPECT_EQ(seen.text, u"C:\\scan me");
  EXPECT_EQ(seen.value, 17u);
  EXPECT_EQ(seen.value64, 0x1234567890ABCDEFull);
  EXPECT_EQ(root.Heap().LiveBlocks(), blocks_before) << "the text went back to the root heap";

  // A null text is accepted and arrives as empty text, not as a failure.
  EXPECT_EQ(mock->SendRequest(nullptr, 0, 0), 0);
  EXPECT_EQ(seen.text, u"");
}

TEST_F(GuiMockTest, AnswersAreTheFrameworksReadAsTheModulesCodes) {
  struct Case {
    uint32_t framework;
    oru::result_t module;
  };
  // Success stays 0, 3 becomes 1, and two of the failures change their code: 0x800000C2, for one,
  // comes back as 0x8000006B. Both sending methods must give the same translation.
  const Case cases[] = {{0, 0}, {3, 1}, {0x800000C5, oru::eNotFound}, {0x800000C2, oru::MakeResult(0x8000006B)},
                        {0x80000046, oru::eInvalidArgument}};
  for (const Case& c : cases) {
    WatchRequests(static_cast<oru::result_t>(c.framework));
    EXPECT_EQ(mock->SendRequest(u"x", 1, 2), c.module) << std::hex << c.framework;
    root.FailOperation(Table::System, belvok::kOpSendSystemMessage, static_cast<oru::result_t>(c.framework));
    EXPECT_EQ(mock->SendSystemMessage(), c.module) << std::hex << c.framework;
    // Sets the answer back to 0 so that a case's failure does not outlast it.
    root.FailOperation(Table::System, belvok::kOpSendSystemMessage, 0);
  }
}

TEST_F(GuiMockTest, Slot3SendsTheSystemMessageThroughTheConfigurationObject) {
  // Forgets calls made while the fixture was set up, so that exactly one system call can be
  // expected.
  root.ClearCalls();
  EXPECT_EQ(mock->SendSystemMessage(), 0);
  const auto calls = root.Calls(Table::System);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, belvok::kOpSendSystemMessage);
  EXPECT_EQ(calls[0].self, belvok::SystemOf(root.ConfigurationObject().Ref()));
  EXPECT_EQ(calls[0].args[0], 0x0AB3FB34u);
  EXPECT_EQ(calls[0].args[1], 0x58E29A24u);
  EXPECT_EQ(calls[0].args[2], 0u) << "no context";
  EXPECT_EQ(calls[0].args[3], 0u) << "no data";
}

TEST_F(GuiMockTest, WithoutAConfigurationObjectNothingIsSent) {
  // Removed after the logic was built, so the failure shows that the object is looked up at the
  // time of the call and not kept from construction.
  setting.core.SetConfigurationObject(nullptr);
  root.ClearCalls();
  EXPECT_EQ(mock->SendSystemMessage(), oru::MakeResult(0x8000006B));
  EXPECT_EQ(mock->SendRequest(u"x", 1, 2), oru::MakeResult(0x8000006B));
  EXPECT_TRUE(root.Calls().empty());
}

TEST_F(GuiMockTest, TheRequestCopiesFromItsOwnTypeAndThroughItsBase) {
  cGuiMockRequest source;
  ASSERT_EQ(source.text.assign_utf16(u"path"), 0);
  ASSERT_EQ(source.taskName.assign_utf16(u"task"), 0);
  source.value = 5;
  source.value64 = 6;
  source.value2 = 9;

  cGuiMockRequest copy;
  // With true as the second argument the source must be of the same type; with false, a source of
  // the base type is accepted and only the base's fields are taken over.
  EXPECT_EQ(copy.Assign(&source, true, false), 0);
  EXPECT_EQ(Text(copy.text), u"path");
  EXPECT_EQ(Text(copy.taskName), u"task");
  EXPECT_EQ(copy.value, 5u);
  EXPECT_EQ(copy.value64, 6u);
  EXPECT_EQ(copy.value2, 9u);

  cAskActionParams base;
  base.value2 = 3;
  cGuiMockRequest from_base;
  EXPECT_EQ(from_base.Assign(&base, true, false), belvok::kAssignNotExact);
  EXPECT_EQ(from_base.value2, 0u) << "refused: nothing copied";
  EXPECT_EQ(from_base.Assign(&base, false, false), 0);
  EXPECT_EQ(from_base.value2, 3u) << "the base part";

  // The first id is the request's own, the same one the configuration object is given with it.
  for (uint32_t id : {0x130200u, 0x161600u, 0xFFFFFFFFu}) EXPECT_TRUE(copy.IsBasedOn(id)) << std::hex << id;
  EXPECT_FALSE(copy.IsBasedOn(0x200));
  EXPECT_EQ(copy.GetSize(), sizeof(cGuiMockRequest));
}

TEST(GuiMockRegistration, Record) {
  const LogicRegistration& r = kGuiMockRegistration;
  EXPECT_EQ(r.clsid, 0xD1048EDBu);
  ASSERT_NE(r.exclusiveInterfaces, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.exclusiveInterfaces), (bl_test::Ids{0xF59ACDC2}));
  EXPECT_EQ(r.subscribedEvents, nullptr);
  EXPECT_EQ(r.requiredInterfaces, nullptr);
}

}  // namespace
}  // namespace bl_lib
