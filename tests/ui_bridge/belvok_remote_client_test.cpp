/*
 * Checks the module's own store for a client object's properties and its delivery to a stored
 * callback. Most tests call the block's operations directly through its table, the way the
 * framework would; the last one reaches the same store through a real object of the root.
 * Properties have fixed widths, and a read into too small a buffer reports the size needed without
 * writing. Blocks come from the root's heap, and whoever created them has to give them back.
 */
#include "ui_bridge/belvok_remote_client.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/public/belvok_object_ops.h"
#include "doubles/loaded_belvok_root.h"
#include "ui_bridge/base_belvok_message_receiver.h"
#include "ui_bridge/belvok_tm_facade.h"
#include "ui_bridge/public/belvok_client_object.h"

namespace ui_bridge {
namespace {

// The callback is a plain function without a context argument, so what it was given is kept in
// globals. They are not reset between tests; only the delivery test causes them to be written.
belvok::ObjectRef* g_delivered_to = nullptr;
uint32_t g_delivered_id = 0;

oru::result_t Callback(belvok::ObjectRef* receiver, uint32_t, uint32_t message_id, belvok::ObjectRef*,
                       belvok::ObjectRef*, belvok::ObjectRef*, void*, uint32_t*) {
  g_delivered_to = receiver;
  g_delivered_id = message_id;
  // A value unlike the 0 that comes back when no callback is stored.
  return 7;
}

class BelvokRemoteClientTest : public ::testing::Test {
 protected:
  ~BelvokRemoteClientTest() override {
    // Blocks made directly belong to the test, and must be freed while the root and its heap are
    // still alive.
    for (void* block : made) loaded.root.Heap().Free(block);
  }
  void* Make() {
    void* block = CreateBelvokRemoteClient(nullptr, loaded.root.Object(), kRemoteClientClass);
    made.push_back(block);
    return block;
  }
  static oru::result_t Get(void* client, uint32_t id, void* buffer, uint32_t size, uint32_t* needed) {
    // The block begins with a pointer to its table of operations. An entry is picked by index and
    // cast to its real signature, which has to match the operation exactly.
    const auto* tables = static_cast<const belvok::Operation* const*>(client);
    return reinterpret_cast<belvok::ClientGetPropertyOp>(tables[0][belvok::kClientOpGetProperty])(client, id, buffer,
                                                                                                   size, needed);
  }
  static oru::result_t Set(void* client, uint32_t id, const void* buffer, uint32_t size) {
    const auto* tables = static_cast<const belvok::Operation* const*>(client);
    return reinterpret_cast<belvok::ClientSetPropertyOp>(tables[0][belvok::kClientOpSetProperty])(client, id, buffer,
                                                                                                   size);
  }

  oru::test::LoadedBelvokRoot loaded;
  std::vector<void*> made;
};

TEST_F(BelvokRemoteClientTest, KeepsTheFivePropertiesOfAClientAndNoOther) {
  void* client = Make();
  ASSERT_NE(client, nullptr);
  const struct {
    uint32_t id;
    uint64_t value;
    uint32_t width;
  } cases[] = {
      {kPropertyClientPid, 4321, 4},
      {kPropertyClientType, kClientTypeShellEx, 4},
      {kPropertyClientSession, 0xFFFFFFFFFFFFFFFFull, 8},
      {kPropertyReceiverCore, 0x00007F0011223344ull, sizeof(void*)},
      {belvok::kPropertyReceiveCallback, 0x00007F0055667788ull, sizeof(void*)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Set(client, c.id, &c.value, c.width), 0) << std::hex << c.id;
    // Starts at zero because a four-byte property fills just the low half; the comparison below
    // expects the upper half to be zero.
    uint64_t read = 0;
    uint32_t needed = 0;
    EXPECT_EQ(Get(client, c.id, &read, sizeof read, &needed), 0);
    EXPECT_EQ(needed, c.width);
    EXPECT_EQ(read, c.width == 4 ? (c.value & 0xFFFFFFFF) : c.value) << std::hex << c.id;
  }
  uint64_t value = 1;
  // An id outside the five is refused with 0x80000043 for writing and for reading alike.
  EXPECT_EQ(static_cast<uint32_t>(Set(client, 0x21400080, &value, sizeof value)), 0x80000043u);
  EXPECT_EQ(static_cast<uint32_t>(Get(client, 0x21400080, &value, sizeof value, nullptr)), 0x80000043u);
}

TEST_F(BelvokRemoteClientTest, TheSessionIsSixtyFourBitsWide) {
  void* client = Make();
  // Four bytes of -1 are widened to eight with the sign kept, so the later read gives -1 and not
  // 4,294,967,295.
  const int32_t narrow = -1;
  ASSERT_EQ(Set(client, kPropertyClientSession, &narrow, sizeof narrow), 0);  // sign-extended
  uint32_t small = 0x5A5A5A5A;
  uint32_t needed = 0;
  EXPECT_EQ(static_cast<uint32_t>(Get(client, kPropertyClientSession, &small, sizeof small, &needed)), 0x80000044u);
  EXPECT_EQ(needed, 8u);
  EXPECT_EQ(small, 0x5A5A5A5Au);  // nothing written
  int64_t wide = 0;
  ASSERT_EQ(Get(client, kPropertyClientSession, &wide, sizeof wide, nullptr), 0);
  EXPECT_EQ(wide, -1);
  // Two bytes are too few for the process id, and the write is refused with the same code as a
  // short read.
  const uint16_t tiny = 1;
  EXPECT_EQ(static_cast<uint32_t>(Set(client, kPropertyClientPid, &tiny, sizeof tiny)), 0x80000044u);
}

TEST_F(BelvokRemoteClientTest, DeliversToTheStoredCallbackOnly) {
  void* client = Make();
  const auto* tables = static_cast<const belvok::Operation* const*>(client);
  const auto deliver = reinterpret_cast<belvok::ClientDeliverOp>(tables[0][belvok::kClientOpDeliver]);
  belvok::ObjectRef object{};
  // Without a stored callback the delivery answers 0 and calls nobody.
  EXPECT_EQ(deliver(client, &object, 1, 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(g_delivered_to, nullptr);
  // Set copies from a buffer, so the function's address is put in a variable and the address of
  // that variable is passed.
  const auto callback = reinterpret_cast<uintptr_t>(&Callback);
  ASSERT_EQ(Set(client, belvok::kPropertyReceiveCallback, &callback, sizeof callback), 0);
  EXPECT_EQ(deliver(client, &object, 1, 2, nullptr, nullptr, nullptr, nullptr, nullptr), 7);
  EXPECT_EQ(g_delivered_to, &object);
  EXPECT_EQ(g_delivered_id, 2u);
}

// The framework's objects of the client classes keep their properties in
// the module's block.
TEST_F(BelvokRemoteClientTest, TheRootsClientObjectsUseTheModulesStore) {
  belvok::ObjectRef* object = nullptr;
  const auto create = belvok::SystemOperation<belvok::CreateChildOp>(loaded.root.Object(), belvok::kOpCreateChild);
  ASSERT_EQ(create(loaded.root.System(), loaded.root.Object(), &object, belvok::kInterfaceMessageReceiver,
                   kClientKindUi, 0),
            0);
  ASSERT_NE(object, nullptr);
  const auto set = belvok::SystemOperation<belvok::SetPointerPropertyOp>(object, belvok::kOpSetPointerProperty);
  const auto read = belvok::SystemOperation<belvok::ReadPropertyIntoOp>(object, belvok::kOpReadPropertyInto);
  // This operation takes the value itself in the pointer argument, not the address of a buffer as
  // the block's own operation does.
  EXPECT_EQ(set(belvok::SystemOf(object), kPropertyClientSession, reinterpret_cast<void*>(intptr_t{2})), 0);
  EXPECT_EQ(static_cast<uint32_t>(set(belvok::SystemOf(object), 0x21400080, reinterpret_cast<void*>(1))),
            0x80000043u);
  uint32_t small = 0;
  uint32_t needed = 0;
  EXPECT_EQ(static_cast<uint32_t>(read(belvok::SystemOf(object), kPropertyClientSession, &small, sizeof small, &needed)),
            0x80000044u);
  EXPECT_EQ(needed, 8u);
  uint64_t session = 0;
  EXPECT_EQ(read(belvok::SystemOf(object), kPropertyClientSession, &session, sizeof session, &needed), 0);
  EXPECT_EQ(session, 2u);
  // The root's own view of the property agrees with what the store returned.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(loaded.root.Objects().Property(object, kPropertyClientSession)), 2u);
  // Counted just before closing, so the difference of one belongs to the close alone.
  const size_t live = loaded.root.Heap().LiveBlocks();
  EXPECT_EQ(belvok::SystemOperation<belvok::CloseOp>(object, belvok::kOpClose)(belvok::SystemOf(object)), 0);
  EXPECT_EQ(loaded.root.Heap().LiveBlocks(), live - 1);  // the module's block went with it
}

}  // namespace
}  // namespace ui_bridge
