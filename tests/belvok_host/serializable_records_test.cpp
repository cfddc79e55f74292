#include "belvok_host/serializable_records.h"

#include <gtest/gtest.h>

#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/public/bl_notify_settings.h"
#include "core/public/bl_settings.h"
#include "runtime/belvok_root.h"
#include "runtime/result.h"

namespace belvok_host {
namespace {

using belvok::ObjectRef;
using oru::result_t;
using Table = BelvokRoot::Table;

class SerializableRecordsTest : public ::testing::Test {
 protected:
  SerializableRecordsTest() { bv_oru::SetBelvokRoot(root->Object()); }
  ~SerializableRecordsTest() override {
    root.reset();
    bv_oru::SetBelvokRoot(nullptr);
  }

  ObjectRef* Root() { return root->Object(); }
  result_t Create(uint32_t serid, cSerializable** out) {
    return belvok::ObjectOperation<belvok::CreateRecordOp>(Root(), belvok::kOpCreateRecord)(Root(), serid, out);
  }
  result_t Destroy(cSerializable* record) {
    return belvok::ObjectOperation<belvok::DestroyRecordOp>(Root(), belvok::kOpDestroyRecord)(Root(), record);
  }
  result_t Copy(cSerializable** holder, const cSerializable* source) {
    return belvok::ObjectOperation<belvok::CopyRecordOp>(Root(), belvok::kOpCopyRecord)(Root(), holder, source);
  }
  result_t Adopt(cSerializable* record) {
    return belvok::ObjectOperation<belvok::AdoptRecordOp>(Root(), belvok::kOpAdoptRecord)(Root(), record);
  }

  std::unique_ptr<BelvokRoot> root = std::make_unique<BelvokRoot>();
};

TEST_F(SerializableRecordsTest, TheRootMakesEverySettingsStructureWithItsDefaults) {
  const uint32_t serids[] = {0x600,    0x200,    0x5DC60100, 0x224D00, 0x224E00, 0x22B700, 0x228600, 0x228700,
                             0x225300, 0x225200, 0x225100,   0x225000, 0x224F00, 0x229200, 0x220400, 0x220100};
  for (const uint32_t serid : serids) {
    cSerializable* record = nullptr;
    ASSERT_EQ(Create(serid, &record), oru::sOk) << std::hex << serid;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetSerId(), serid);
    EXPECT_EQ(record->version, 1u);
    EXPECT_TRUE(root->Records().Owns(record));
    EXPECT_EQ(Destroy(record), oru::sOk);
  }
  cSerializable* settings = nullptr;
  ASSERT_EQ(Create(cBLSettings::eIID, &settings), oru::sOk);
  EXPECT_EQ(static_cast<cBLSettings*>(settings)->notifyCommon.components.size(), 29u);
  EXPECT_EQ(static_cast<cBLSettings*>(settings)->proxy.port, 80u);
  EXPECT_EQ(Destroy(settings), oru::sOk);
  EXPECT_EQ(root->Records().Count(), 0u);
  EXPECT_EQ(root->Heap().LiveBlocks(), 0u);

  cSerializable* unknown = reinterpret_cast<cSerializable*>(0x1);
  EXPECT_EQ(Create(0x12345, &unknown), oru::eNotFound);
  EXPECT_EQ(unknown, nullptr);
  EXPECT_EQ(Create(0x600, nullptr), oru::eInvalidArgument);
}

TEST_F(SerializableRecordsTest, MemoryExhaustionMakesNothing) {
  root->Heap().RefuseAt(1);
  cSerializable* record = nullptr;
  EXPECT_EQ(Create(cBLSettings::eIID, &record), oru::eOutOfMemory);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(root->Records().Count(), 0u);
}

TEST_F(SerializableRecordsTest, DestroyAndAdoptKnowOnlyTheRootsRecords) {
  cDndSettings foreign;
  EXPECT_EQ(Destroy(&foreign), oru::eInvalidArgument);
  EXPECT_EQ(Adopt(&foreign), oru::eNotSupported);
  cSerializable* record = nullptr;
  ASSERT_EQ(Create(cDndSettings::eIID, &record), oru::sOk);
  EXPECT_EQ(Adopt(record), oru::sOk);
  EXPECT_EQ(Destroy(record), oru::sOk);
  EXPECT_EQ(Destroy(record), oru::eInvalidArgument) << "destroyed once";
}

TEST_F(SerializableRecordsTest, CopyMakesTheHeldRecordWhenEmptyThenCopiesExactly) {
  cProxySettings source;
  source.port = 443;
  source.host.assign_utf16(u"h");
  cSerializable* holder = nullptr;
  EXPECT_EQ(Copy(&holder, &source), oru::sOk);
  ASSERT_NE(holder, nullptr);
  EXPECT_NE(holder, &source);
  EXPECT_EQ(static_cast<cProxySettings*>(holder)->port, 443u);
  cSerializable* made = holder;

  source.port = 8443;
  EXPECT_EQ(Copy(&holder, &source), oru::sOk);
  EXPECT_EQ(holder, made) << "copied into the record held";
  EXPECT_EQ(static_cast<cProxySettings*>(holder)->port, 8443u);

  const cDndSettings other;
  EXPECT_EQ(Copy(&holder, &other), oru::MakeResult(0x800000C0)) << "held record of another id";
  cDndSettings not_made;
  cSerializable* foreign = &not_made;
  EXPECT_EQ(Copy(&foreign, &other), oru::eInvalidArgument);
  EXPECT_EQ(Copy(nullptr, &other), oru::eInvalidArgument);
  EXPECT_EQ(Copy(&holder, nullptr), oru::eInvalidArgument);
  cSerializable* empty = nullptr;
  EXPECT_EQ(Copy(&empty, &source), oru::sOk);
  EXPECT_EQ(root->Records().Count(), 2u);
}

TEST_F(SerializableRecordsTest, RecordsLeftAreDestroyedWithTheRoot) {
  // A record holding another: each goes once.
  cTaskSettings task;
  cDndSettings dnd;
  ASSERT_EQ(task.settings.Assign(&dnd, false), oru::sOk);
  cSerializable* holder = nullptr;
  ASSERT_EQ(Copy(&holder, &task), oru::sOk);
  ASSERT_TRUE(static_cast<cTaskSettings*>(holder)->settings);
  task.settings.Reset();
  EXPECT_EQ(root->Records().Count(), 2u);
  root.reset();
  bv_oru::SetBelvokRoot(nullptr);
}

}  // namespace
}  // namespace belvok_host
