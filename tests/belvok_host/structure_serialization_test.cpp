#include "belvok_host/structure_serialization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/public/belvok_object_ops.h"
#include "runtime/belvok_root.h"
#include "ui_bridge/public/profile_structures.h"

namespace belvok_host {
namespace {

class StructureSerializationTest : public ::testing::Test {
 protected:
  StructureSerializationTest() { bv_oru::SetBelvokRoot(root->Object()); }
  ~StructureSerializationTest() override {
    for (cSerializable* made : made_records) root->Records().Destroy(made);
    root.reset();
    bv_oru::SetBelvokRoot(nullptr);
  }

  cProfileBase* NewProfile() {
    cSerializable* record = nullptr;
    EXPECT_EQ(root->Records().Create(cProfileBase::eIID, &record), 0);
    made_records.push_back(record);
    return static_cast<cProfileBase*>(record);
  }
  oru::result_t Serialize(const cSerializable* record, std::vector<uint8_t>* bytes) {
    const auto op = belvok::ObjectOperation<belvok::SerializeRecordOp>(root->Object(), belvok::kOpSerializeRecord);
    uint32_t size = 0;
    oru::result_t rc = op(root->Object(), record, 0xFFFFFFFF, nullptr, &size, belvok::kSerializeFlags);
    if (rc != 0) return rc;
    bytes->assign(size, 0);
    return op(root->Object(), record, 0xFFFFFFFF, bytes->data(), &size, belvok::kSerializeFlags);
  }
  oru::result_t Deserialize(const std::vector<uint8_t>& bytes, cSerializable** out) {
    const auto op =
        belvok::ObjectOperation<belvok::DeserializeRecordOp>(root->Object(), belvok::kOpDeserializeRecord);
    const oru::result_t rc = op(root->Object(), bytes.data(), static_cast<uint32_t>(bytes.size()), out);
    if (rc == 0 && *out != nullptr &&
        std::find(made_records.begin(), made_records.end(), *out) == made_records.end()) {
      made_records.push_back(*out);
    }
    return rc;
  }

  std::unique_ptr<BelvokRoot> root = std::make_unique<BelvokRoot>();
  std::vector<cSerializable*> made_records;
};

TEST_F(StructureSerializationTest, AProfileComesBackWithItsTextsAndNumbers) {
  cProfileBase* profile = NewProfile();
  profile->profileId = 7;
  profile->state = 5;
  profile->number3 = 9;
  profile->number7 = 11;
  ASSERT_EQ(profile->sName.assign_encoded(u"Updater", belvok::kCodePageUtf16), 0);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(Serialize(profile, &bytes), 0);

  cSerializable* copy = nullptr;
  ASSERT_EQ(Deserialize(bytes, &copy), 0);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetSerId(), cProfileBase::eIID);
  const auto* read = static_cast<const cProfileBase*>(copy);
  EXPECT_EQ(read->profileId, 7);
  EXPECT_EQ(read->state, 5u);
  EXPECT_EQ(read->number3, 9u);
  EXPECT_EQ(read->number7, 11u);
  EXPECT_EQ(std::u16string(read->sName.data, read->sName.length), u"Updater");
  EXPECT_EQ(read->sType.length, 0u);

  // Read back into an existing structure: its fields are replaced.
  cProfileBase* target = NewProfile();
  ASSERT_EQ(target->sType.assign_encoded(u"old", belvok::kCodePageUtf16), 0);
  cSerializable* into = target;
  ASSERT_EQ(Deserialize(bytes, &into), 0);
  EXPECT_EQ(into, target);
  EXPECT_EQ(target->state, 5u);
  EXPECT_EQ(target->sType.length, 0u);
}

TEST_F(StructureSerializationTest, ASmallBufferIsToldTheSizeItNeeds) {
  cProfileBase* profile = NewProfile();
  const auto op = belvok::ObjectOperation<belvok::SerializeRecordOp>(root->Object(), belvok::kOpSerializeRecord);
  uint32_t needed = 0;
  ASSERT_EQ(op(root->Object(), profile, 0xFFFFFFFF, nullptr, &needed, belvok::kSerializeFlags), 0);
  std::vector<uint8_t> small(needed - 1);
  uint32_t size = static_cast<uint32_t>(small.size());
  EXPECT_EQ(static_cast<uint32_t>(op(root->Object(), profile, 0xFFFFFFFF, small.data(), &size, 3)), 0x80000044u);
  EXPECT_EQ(size, needed);
}

// Bad bytes never reach an existing structure, nor leave a new one behind.
TEST_F(StructureSerializationTest, BadBytesChangeNothing) {
  cProfileBase* profile = NewProfile();
  profile->state = 5;
  ASSERT_EQ(profile->sName.assign_encoded(u"Updater", belvok::kCodePageUtf16), 0);
  std::vector<uint8_t> good;
  ASSERT_EQ(Serialize(profile, &good), 0);

  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<uint8_t> wrong_magic = good;
  wrong_magic[0] ^= 1;
  std::vector<uint8_t> long_text = good;
  const uint32_t huge = 0x7FFFFFFF;  // the first text's length word, after the id
  std::memcpy(long_text.data() + 16, &huge, 4);
  std::vector<uint8_t> other_type = good;
  const uint32_t other = cSleepingModeApp::eIID;
  std::memcpy(other_type.data() + 4, &other, 4);
  const struct {
    const char* name;
    const std::vector<uint8_t>* bytes;
    uint32_t code;
  } cases[] = {{"truncated", &truncated, 0x8000005C},
               {"magic", &wrong_magic, 0x8000005C},
               {"text longer than the input", &long_text, 0x8000005C},
               {"another type", &other_type, 0x80000046}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cProfileBase* target = NewProfile();
    target->state = 2;
    cSerializable* into = target;
    EXPECT_EQ(static_cast<uint32_t>(Deserialize(*c.bytes, &into)), c.code);
    EXPECT_EQ(target->state, 2u);
    EXPECT_EQ(target->sName.length, 0u);
    if (c.code == 0x8000005C) {
      cSerializable* fresh = nullptr;
      EXPECT_EQ(static_cast<uint32_t>(Deserialize(*c.bytes, &fresh)), c.code);
      EXPECT_EQ(fresh, nullptr);
    }
  }
}

// What the form could not read back is refused when writing.
TEST_F(StructureSerializationTest, ATypeWithoutRecordsOrWithAVectorIsNotWritten) {
  cSleepingModeSettings settings;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(static_cast<uint32_t>(Serialize(&settings, &bytes)), 0x80000042u) << "its application vector";
  cPolicySettings undescribed;
  EXPECT_EQ(static_cast<uint32_t>(Serialize(&undescribed, &bytes)), 0x80000042u);
}

}  // namespace
}  // namespace belvok_host
