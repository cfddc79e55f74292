#include "agreements/persistent_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "agreements/persistent_records.h"
#include "doubles/agreements_fixture.h"
#include "doubles/failing_vfs.h"
#include "doubles/temp_folder.h"
#include "oru_host/storage/registry_storage.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "win32/registry/sqlite_registry.h"

namespace licensing::agreements {
namespace {

using oru::test::AgreementsFixture;
using oru::test::StorageTreeNode;

oru::types::vector_t<Agreement> Records(std::initializer_list<Agreement> records) {
  oru::types::vector_t<Agreement> out;
  for (const Agreement& r : records) out.push_back(r);
  return out;
}

Agreement Record(const char* id, const char* version, uint64_t when, uint8_t accepted) {
  return Agreement{oru::string8_t(id), oru::string8_t(version), when, accepted};
}

std::vector<std::string> Ids(const oru::types::vector_t<Agreement>& records) {
  std::vector<std::string> ids;
  for (const Agreement& r : records) {
    ids.push_back(std::string(r.id.c_str()) + "/" + r.version.c_str() + "=" + std::to_string(r.accepted) + "@" +
                  std::to_string(r.modificationTimestamp));
  }
  return ids;
}

std::vector<std::string> Read(PersistentData& data) {
  oru::types::vector_t<Agreement> records;
  data.ReadAgreementsInfo(&records);
  return Ids(records);
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

class PersistentDataTest : public ::testing::Test {
 protected:
  AgreementsFixture host;
  PersistentData data{&host.locator};
};

TEST_F(PersistentDataTest, AFirstStartFindsNoNodesAndTracesIt) {
  EXPECT_TRUE(Read(data).empty());
  oru::types::vector_t<StatisticsHistoryRecord> history;
  data.ReadHistory(&history);
  EXPECT_TRUE(history.empty());
  const auto traced = host.LinesWith("ReadDataFromNode. GetNode failed: 0x80010102");
  ASSERT_EQ(traced.size(), 2u);
  EXPECT_EQ(traced[0].rfind("agr_mgr\t[persistent_data.cpp:", 0), 0u);
}

TEST_F(PersistentDataTest, ASaveWritesTheSpareFirstAndLeavesOnlyTheNode) {
  data.SaveAgreementsInfo(Records({Record("Eula", "1", 42, 1), Record("Eula", "2", 0, 2)}));
  const auto& journal = host.storage.Journal();
  std::vector<std::string> creates;
  for (const auto& line : journal) {
    if (line.rfind("create ", 0) == 0 && line.find('/') == std::string::npos) creates.push_back(line);
  }
  EXPECT_EQ(creates, (std::vector<std::string>{"create AgreementsInfo.new", "create AgreementsInfo"}));
  EXPECT_EQ(journal.back(), "remove AgreementsInfo.new");
  EXPECT_EQ(host.storage.ChildNames(), (std::vector<std::string>{"AgreementsInfo"}));
  // The stored form: the structure's field names, one child per element.
  const StorageTreeNode* first = host.storage.Child("AgreementsInfo")->Child("agreements")->Child("0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ValueNames(), (std::vector<std::string>{"id", "version", "modificationTimestamp", "accepted"}));
  EXPECT_EQ(first->Value("accepted").get<uint8_t>(), 1);
  EXPECT_EQ(Read(data), (std::vector<std::string>{"Eula/1=1@42", "Eula/2=2@0"}));
}

TEST_F(PersistentDataTest, AFailureWhileWritingTheSpareLeavesThePreviousValue) {
  data.SaveAgreementsInfo(Records({Record("Eula", "1", 42, 1)}));
  host.serializer.FailSerialize(oru::serids::kAgreementsInfo, 1, oru::MakeResult(0x80000041));
  EXPECT_THROW(data.SaveAgreementsInfo(Records({Record("Eula", "1", 99, 0)})), oru::CheckResultFailedException);
  EXPECT_EQ(Read(data), (std::vector<std::string>{"Eula/1=1@42"}));
  EXPECT_EQ(host.storage.ChildNames(), (std::vector<std::string>{"AgreementsInfo"}));
}

TEST_F(PersistentDataTest, AFailedSpareFlushLeavesThePreviousValue) {
  data.SaveAgreementsInfo(Records({Record("Eula", "1", 42, 1)}));
  host.storage.FailSlot(15, oru::MakeResult(0x80010101));
  try {
    data.SaveAgreementsInfo(Records({Record("Eula", "1", 99, 0)}));
    FAIL() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::MakeResult(0x80010101));
  }
  host.storage.FailSlot(15, 0);
  EXPECT_EQ(Read(data), (std::vector<std::string>{"Eula/1=1@42"}));
}

TEST_F(PersistentDataTest, AFailureWhileRewritingTheNodeKeepsTheNewValueInTheSpare) {
  data.SaveAgreementsInfo(Records({Record("Eula", "1", 42, 1)}));
  // The spare is written; the node's own write fails half way.
  host.serializer.FailSerialize(oru::serids::kAgreementsInfo, 2, oru::MakeResult(0x80000041));
  data.SaveAgreementsInfo(Records({Record("Eula", "1", 99, 0)}));
  EXPECT_EQ(host.LinesWith("licensing::agreements::PersistentData::SaveDataToNode() ").size(), 1u);
  EXPECT_EQ(Read(data), (std::vector<std::string>{"Eula/1=0@99"}));
  EXPECT_EQ(host.LinesWith("ReadDataFromNode. Read from AgreementsInfo.new").size(), 1u);
  // The next save puts everything right.
  data.SaveAgreementsInfo(Records({Record("Eula", "1", 100, 1)}));
  EXPECT_EQ(host.storage.ChildNames(), (std::vector<std::string>{"AgreementsInfo"}));
  EXPECT_EQ(Read(data), (std::vector<std::string>{"Eula/1=1@100"}));
}

TEST_F(PersistentDataTest, ASpareNotWrittenWholeIsNotReadAndIsRemoved) {
  data.SaveAgreementsInfo(Records({Record("Eula", "1", 42, 1)}));
  // What a save cut short while writing its spare leaves.
  host.storage.Add("AgreementsInfo.new").Add("agreements");
  EXPECT_EQ(Read(data), (std::vector<std::string>{"Eula/1=1@42"}));
  EXPECT_EQ(host.storage.ChildNames(), (std::vector<std::string>{"AgreementsInfo"}));
  host.storage.Add("AgreementsInfo.new").Put(".complete", oru::variant_t(false));
  EXPECT_EQ(Read(data), (std::vector<std::string>{"Eula/1=1@42"}));
  EXPECT_EQ(host.storage.ChildNames(), (std::vector<std::string>{"AgreementsInfo"}));
}

TEST_F(PersistentDataTest, ANodeThatDoesNotDeserialiseIsTracedAndYieldsNoDecision) {
  host.storage.Add("AgreementsInfo").Add("agreements").Add("0").Put("accepted", oru::variant_t(oru::string8_t("x")));
  // What the serializer left: one record without a decision.
  EXPECT_EQ(Read(data), (std::vector<std::string>{"/=2@0"}));
  EXPECT_EQ(host.LinesWith("ReadDataFromNode. Deserialize failed: ").size(), 1u);
}

TEST_F(PersistentDataTest, TheHistoryHasItsOwnNode) {
  oru::types::vector_t<StatisticsHistoryRecord> history(1);
  history[0].sentCount = 3;
  history[0].statistic.acceptanceFacts.resize(1);
  history[0].statistic.acceptanceFacts[0].agreementId = "Eula";
  history[0].addons.resize(1);
  history[0].addons[0].id = 0xBD8F6221;
  history[0].addons[0].data.push_back(7);
  data.SaveHistory(history);
  EXPECT_EQ(host.storage.ChildNames(), (std::vector<std::string>{"StatisticsHistory"}));
  const StorageTreeNode* record = host.storage.Child("StatisticsHistory")->Child("records")->Child("0");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->ChildNames(), (std::vector<std::string>{"statistic", "addons"}));
  oru::types::vector_t<StatisticsHistoryRecord> read;
  data.ReadHistory(&read);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].sentCount, 3u);
  EXPECT_EQ(std::string(read[0].statistic.acceptanceFacts[0].agreementId.c_str()), "Eula");
  ASSERT_EQ(read[0].addons.size(), 1u);
  EXPECT_EQ(read[0].addons[0].id, 0xBD8F6221u);
  ASSERT_EQ(read[0].addons[0].data.size(), 1u);
  EXPECT_EQ(read[0].addons[0].data[0], 7);
}

TEST_F(PersistentDataTest, AMissingHostServiceIsNamed) {
  const struct {
    oru::iid_t missing;
    const char* text;
  } cases[] = {{oru::ITracer::iid, "No tracer"},
               {oru::IStorage::iid, "Failed to obtain an instance of IPersistentStorage"},
               {oru::IStorageSerializer2::iid, "Failed to obtain an instance of IStorageSerializer"}};
  for (const auto& c : cases) {
    AgreementsFixture bare;
    bare.locator.Provide(c.missing, nullptr);
    try {
      PersistentData missing(&bare.locator);
      ADD_FAILURE() << c.text;
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.result(), oru::MakeResult(0x80000001)) << c.text;
      EXPECT_TRUE(e.message() == oru::text::Cast<oru::string16_t>(c.text)) << c.text;
    }
  }
}

// The decisions and the history saved together, killed after every write of
// a first save and then, from what the restart finished, after every write of
// a second one: each restart finishes what was cut short, leaves no spare
// behind, and reads the decisions and the history of one and the same save.
TEST(PersistentDataKillTest, DecisionsAndHistorySavedTogetherAreReadTogetherAfterAKillAtAnyWrite) {
  const auto history_of = [](std::initializer_list<uint32_t> counts) {
    oru::types::vector_t<StatisticsHistoryRecord> records;
    for (const uint32_t count : counts) {
      StatisticsHistoryRecord record;
      record.sentCount = count;
      records.push_back(record);
    }
    return records;
  };
  struct Saved {
    oru::types::vector_t<Agreement> decisions;
    oru::types::vector_t<StatisticsHistoryRecord> history;
  };
  const Saved saves[] = {{Records({Record("Eula", "1", 1, 1)}), history_of({1})},
                         {Records({Record("Eula", "1", 2, 0)}), history_of({1, 2})},
                         {Records({Record("Eula", "1", 3, 1)}), history_of({1, 2, 3})}};
  // Which save the restart reads; -1 for a mixture.
  const auto which = [&](PersistentData& data) {
    const std::vector<std::string> decisions = Read(data);
    oru::types::vector_t<StatisticsHistoryRecord> history;
    data.ReadHistory(&history);
    for (int i = 0; i < 3; ++i) {
      if (decisions == Ids(saves[i].decisions) && history.size() == saves[i].history.size() &&
          history.back().sentCount == saves[i].history.back().sentCount) {
        return i;
      }
    }
    return -1;
  };
  // The first save killed after `first` writes, the second after `second`;
  // whether each ran whole.
  const auto run = [&](long first, long second, int* after_first, int* after_second) {
    AgreementsFixture host;
    {
      PersistentData data(&host.locator);
      data.SaveAgreementsAndHistory(saves[0].decisions, saves[0].history);
      host.storage.StopWritingAfter(first);
      try {
        data.SaveAgreementsAndHistory(saves[1].decisions, saves[1].history);
      } catch (const oru::CheckResultFailedException&) {
      }
    }
    const bool first_whole = host.storage.WritesLeft() != 0;
    host.storage.StopWritingAfter(-1);
    {
      PersistentData restarted(&host.locator);
      // As the manager's start does, before any read.
      restarted.FinishSaves();
      EXPECT_EQ(Sorted(host.storage.ChildNames()), (std::vector<std::string>{"AgreementsInfo", "StatisticsHistory"}))
          << "no spare left once the restart finished the saves";
      *after_first = which(restarted);
      host.storage.StopWritingAfter(second);
      try {
        restarted.SaveAgreementsAndHistory(saves[2].decisions, saves[2].history);
      } catch (const oru::CheckResultFailedException&) {
      }
    }
    const bool second_whole = host.storage.WritesLeft() != 0;
    host.storage.StopWritingAfter(-1);
    PersistentData again(&host.locator);
    again.FinishSaves();
    *after_second = which(again);
    EXPECT_EQ(Sorted(host.storage.ChildNames()), (std::vector<std::string>{"AgreementsInfo", "StatisticsHistory"}));
    return std::make_pair(first_whole, second_whole);
  };
  for (long first = 0, first_whole = 0; first_whole == 0; ++first) {
    for (long second = 0;; ++second) {
      int after_first = -1;
      int after_second = -1;
      const auto [first_ran_whole, second_ran_whole] = run(first, second, &after_first, &after_second);
      first_whole = first_ran_whole ? 1 : 0;
      EXPECT_TRUE(after_first == 0 || after_first == 1) << "killed after write " << first << ": " << after_first;
      EXPECT_TRUE(after_second == after_first || after_second == 2)
          << "killed after writes " << first << " and " << second << ": " << after_second;
      if (::testing::Test::HasFailure()) return;
      if (second_ran_whole) break;
    }
  }
}

// The names of a storage node's children.
std::vector<std::string> ChildNames(oru::IStorage* node) {
  std::vector<std::string> names;
  uint32_t count = 0;
  if (node->GetChildCount(&count) < 0) return names;
  for (uint32_t i = 0; i < count; ++i) {
    oru::objptr_t<oru::IStorage> child;
    char name[256] = {};
    uint32_t length = sizeof name;
    if (node->GetChild(i, child.put()) >= 0 && child && child->GetName(name, &length) >= 0) names.emplace_back(name);
  }
  return names;
}

// Over the host's registry storage, which keeps a save's writes together in
// one transaction: a save that the disk refuses at any of its writes leaves
// the values of the save before it, whole, and no spare node; every save
// that goes through leaves no spare either. Each of the three saves.
TEST(PersistentDataOverTheRegistryTest, ASaveTheDiskRefusesAtAnyWriteKeepsThePreviousValuesWhole) {
  const auto history_of = [](uint32_t count) {
    oru::types::vector_t<StatisticsHistoryRecord> records;
    StatisticsHistoryRecord record;
    record.sentCount = count;
    records.push_back(record);
    return records;
  };
  enum class Save { kDecisions, kHistory, kBoth };
  for (const Save save : {Save::kDecisions, Save::kHistory, Save::kBoth}) {
    SCOPED_TRACE(static_cast<int>(save));
    oru::test::TempFolder folder;
    oru::test::FailingVfs vfs;
    const auto registry = win32::SqliteRegistry::Open(folder.path());
    ASSERT_TRUE(registry);
    win32::SqliteRegistry::KeyId key = 0;
    ASSERT_EQ(registry->CreateKey(win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine),
                                  u"Software\\Test", &key),
              0u);
    const auto node = oru_host::RegistryNode::Create(registry, key);
    AgreementsFixture host;
    host.locator.Provide(oru::IStorage::iid, static_cast<oru::IStorage*>(node.get()));
    const auto run = [&](PersistentData& data, int n) {
      const auto decisions = Records({Record("Eula", "1", static_cast<uint64_t>(n), static_cast<uint8_t>(n % 2))});
      if (save == Save::kDecisions) data.SaveAgreementsInfo(decisions);
      if (save == Save::kHistory) data.SaveHistory(history_of(static_cast<uint32_t>(n)));
      if (save == Save::kBoth) data.SaveAgreementsAndHistory(decisions, history_of(static_cast<uint32_t>(n)));
    };
    // What a restart reads: the decisions' timestamp and the history's count.
    const auto read = [&]() {
      PersistentData restarted(&host.locator);
      restarted.FinishSaves();
      oru::types::vector_t<Agreement> decisions;
      restarted.ReadAgreementsInfo(&decisions);
      oru::types::vector_t<StatisticsHistoryRecord> history;
      restarted.ReadHistory(&history);
      return std::make_pair(decisions.empty() ? 0 : static_cast<int>(decisions.front().modificationTimestamp),
                            history.empty() ? 0 : static_cast<int>(history.front().sentCount));
    };
    const auto expected = [&](int n) {
      return std::make_pair(save == Save::kHistory ? 0 : n, save == Save::kDecisions ? 0 : n);
    };
    PersistentData data(&host.locator);
    run(data, 1);
    vfs.FailFromWrite(0);
    run(data, 2);
    const size_t writes = vfs.Writes();
    ASSERT_GT(writes, 0u);
    EXPECT_EQ(read(), expected(2));
    for (size_t from = 1; from <= writes; ++from) {
      SCOPED_TRACE("refused from write " + std::to_string(from) + " of " + std::to_string(writes));
      vfs.FailFromWrite(from);
      EXPECT_THROW(run(data, 3), oru::CheckResultFailedException);
      vfs.FailFromWrite(0);
      EXPECT_EQ(read(), expected(2));
      for (const std::string& name : ChildNames(node.get())) {
        EXPECT_EQ(name.find(".new"), std::string::npos) << name;
      }
    }
    run(data, 4);
    EXPECT_EQ(read(), expected(4));
    EXPECT_EQ(Sorted(ChildNames(node.get())).size(), save == Save::kBoth ? 2u : 1u);
  }
}

// A spare that a save over a storage without transactions left whole (the
// nodes as an earlier version wrote them) is still taken over the registry
// storage: its value is read, written into the node, and the spare removed.
TEST(PersistentDataOverTheRegistryTest, AWholeSpareAnEarlierSaveLeftIsFinished) {
  oru::test::TempFolder folder;
  const auto registry = win32::SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(registry);
  win32::SqliteRegistry::KeyId key = 0;
  ASSERT_EQ(registry->CreateKey(win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine),
                                u"Software\\Test", &key),
            0u);
  const auto node = oru_host::RegistryNode::Create(registry, key);
  AgreementsFixture host;
  const auto write = [&](const char* name, std::initializer_list<Agreement> records, bool whole) {
    AgreementsInfo info;
    info.agreements = Records(records);
    const oru::anydescrptr_holder_t<> value(&info, oru::SerObjDescriptorImpl<AgreementsInfo>::GetDescriptor(),
                                            nullptr);
    oru::objptr_t<oru::IStorage> child;
    ASSERT_EQ(node->CreateChild(name, child.put()), 0);
    ASSERT_EQ(host.serializer.Serialize(&value, child.get(), 1, nullptr), 0);
    if (whole) {
      ASSERT_EQ(child->SetValue(".complete", oru::variant_t(true), 0), 0);
    }
  };
  host.locator.Provide(oru::IStorage::iid, static_cast<oru::IStorage*>(node.get()));
  const struct {
    const char* name;
    bool whole;
    std::vector<std::string> read;
  } cases[] = {{"Whole", true, {"Eula/2=1@6"}}, {"NotWhole", false, {"Eula/1=1@5"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node->RemoveChild("AgreementsInfo");
    write("AgreementsInfo", {Record("Eula", "1", 5, 1)}, true);
    write("AgreementsInfo.new", {Record("Eula", "2", 6, 1)}, c.whole);
    {
      PersistentData data(&host.locator);
      data.FinishSaves();
    }
    EXPECT_EQ(ChildNames(node.get()), (std::vector<std::string>{"AgreementsInfo"}));
    PersistentData again(&host.locator);
    EXPECT_EQ(Read(again), c.read);
  }
}

}  // namespace
}  // namespace licensing::agreements
