/*
 * Tests the persistent storage, its value and structure objects and the typed parameters over
 * them. A storage hands out one object per node and name; that object holds the current value,
 * starts from the default when nothing usable is stored, and writes only when a set changes it.
 * Most tests use a Host with real storages over a temporary folder and reopen the folder to see
 * what was stored. Fake nodes stand in where a write must fail, a read must throw or the grouping
 * of writes has to be seen. The tracer's lines are compared as text, so their wording is part of
 * what is checked.
 */
#include "core/persistence/persistent_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/persistence/persistent_param.h"
#include "doubles/failing_registry_storage_factory.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/storage_components.h"
#include "runtime/exception.h"
#include "runtime/iatomic_storage.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/static_init_records.h"

namespace {

using oru::objptr_t;
using oru::variant_t;
using testing::HasSubstr;

// The same path serves Open and Root, so a test can look at or change the tree behind the
// storage's back.
constexpr const char* kPath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";

// A host with the real storages over one data folder; a second host over
// the same folder sees what the first wrote.
struct Host {
  explicit Host(const oru::test::TempFolder& folder) : locator(oru_host::CreateMinimalLocator()) {
    EXPECT_EQ(oru_host::RegisterStorageComponents(*locator, folder.path()), oru::sOk);
    EXPECT_EQ(locator->Register(oru::ITracer::iid, &tracer), oru::sOk);
  }
  // The locator refers to the tracer, a member of this object, so its entries are dropped before
  // the members go.
  ~Host() { locator->Clear(); }

  // Each call asks for a storage anew; on failure the pointer is empty and the error is recorded
  // without ending the test.
  objptr_t<bl::IPersistentStorage> Open() {
    objptr_t<bl::IPersistentStorage> storage;
    EXPECT_EQ(bl::OpenPersistentStorageAt(locator.get(), kPath, storage.put()), oru::sOk);
    return storage;
  }
  // Passes 1 as the mode so that the key is made if it is missing; several tests call this before
  // a storage has been opened.
  objptr_t<oru::IStorage> Root() {
    objptr_t<oru::IRegistryStorageFactory> factory;
    EXPECT_EQ(locator->GetInterface(oru::IRegistryStorageFactory::iid, 0, factory.put_void()), oru::sOk);
    objptr_t<oru::IStorage> root;
    EXPECT_EQ(factory->CreateRegistryStorage(kPath, root.put(), 1), oru::sOk);
    return root;
  }
  // Matches the level and the whole text, not a part of it.
  bool Has(uint32_t level, const std::string& text) const {
    for (const auto& line : tracer.Lines())
      if (line.level == level && line.text == text) return true;
    return false;
  }

  oru::test::MemoryTracer tracer;
  objptr_t<oru_host::ServiceLocator> locator;
};

objptr_t<bl::IPersistentValue> Value(bl::IPersistentStorage* storage, const variant_t& def,
                                     bool sensitive = false) {
  // GetValue returns a pointer that already carries a reference for the caller, and the holder
  // takes it over.
  return objptr_t<bl::IPersistentValue>(storage->GetValue("N", "v", def, sensitive));
}

TEST(PersistentStorageTest, PlainValueDefaultsWritesOnChangeAndReadsBackInANewStorage) {
  oru::test::TempFolder folder;
  {
    Host host(folder);
    auto storage = host.Open();
    auto value = Value(storage.get(), variant_t(uint32_t{7}));
    EXPECT_TRUE(host.Has(700, "bl\tGet persistent member \"N\\v\" -> \"7\" (default)"));
    EXPECT_EQ(value->Get(), variant_t(uint32_t{7}));

    host.tracer.ClearRecords();
    // Equal to the held default, so the set answers sFalse, which is a success code, and does
    // nothing. The default stays unstored, and a later opening with another default would get that
    // other one.
    EXPECT_EQ(value->Set(variant_t(uint32_t{7})), oru::sFalse);
    EXPECT_TRUE(host.tracer.Lines().empty());
    objptr_t<oru::IStorage> child;
    // Even the node is made only for a value that is really written.
    EXPECT_LT(host.Root()->OpenChild("N", child.put()), 0);

    EXPECT_EQ(value->Set(variant_t(uint32_t{8})), oru::sOk);
    EXPECT_TRUE(host.Has(700, "bl\tSet persistent value \"N\\v\" value \"8\", result 0x00000000"));
    EXPECT_EQ(host.Root()->OpenChild("N", child.put()), oru::sOk);

    // The key already has an object, so the same one comes back and the new default of 1 has no
    // effect.
    auto again = Value(storage.get(), variant_t(uint32_t{1}));
    EXPECT_EQ(again.get(), value.get());
  }
  Host host(folder);
  auto storage = host.Open();
  auto value = Value(storage.get(), variant_t(uint32_t{7}));
  // The new default is 7 again, so 8 can only have come from the folder.
  EXPECT_EQ(value->Get(), variant_t(uint32_t{8}));
  EXPECT_TRUE(host.Has(700, "bl\tGet persistent value \"N\\v\" -> \"8\""));
}

TEST(PersistentStorageTest, EqualValueOfAnotherIntegerTypeIsNotWritten) {
  oru::test::TempFolder folder;
  Host host(folder);
  objptr_t<oru::IStorage> child;
  ASSERT_EQ(host.Root()->CreateChild("N", child.put()), oru::sOk);
  ASSERT_EQ(child->SetValue("v", variant_t(uint32_t{5}), 0), oru::sOk);
  auto storage = host.Open();
  auto value = Value(storage.get(), variant_t(uint32_t{7}));
  host.tracer.ClearRecords();
  // The comparison goes by number and not by tag: int32 5 equals the stored uint32 5, so nothing
  // is written and the stored kind stays as it was.
  EXPECT_EQ(value->Set(variant_t(int32_t{5})), oru::sFalse);
  EXPECT_TRUE(host.tracer.Lines().empty());
}

TEST(PersistentStorageTest, SensitiveValueIsTracedHidden) {
  oru::test::TempFolder folder;
  Host host(folder);
  auto storage = host.Open();
  auto value = Value(storage.get(), variant_t(oru::string16_t(u"secret")), true);
  EXPECT_EQ(value->Set(variant_t(oru::string16_t(u"token"))), oru::sOk);
  EXPECT_TRUE(host.Has(700, "bl\tGet persistent member \"N\\v\" -> \"<hidden>\" (default)"));
  EXPECT_TRUE(host.Has(700, "bl\tSet persistent value \"N\\v\" value \"<hidden>\", result 0x00000000"));
  // Goes through the lines of every level, because a secret could also slip into a trace that the
  // two checks above do not name.
  for (const auto& text : host.tracer.Texts()) {
    EXPECT_THAT(text, testing::Not(HasSubstr("secret")));
    EXPECT_THAT(text, testing::Not(HasSubstr("token")));
  }
}

// A node whose writes fail, over which a view storage sits.
class FailingNode : public oru::UncountedObjectImpl<oru::IStorage> {
 public:
  oru::result_t CreateChild(const char*, IStorage**) override { return kFailure; }
  oru::result_t RemoveChild(const char*) override { return kFailure; }
  oru::result_t GetChild(uint32_t, IStorage**) override { return kFailure; }
  // Differs from kFailure so that a missing child and a failing store can be told apart.
  oru::result_t OpenChild(const char*, IStorage**) override { return oru::MakeResult(0x80010102); }
  oru::result_t GetName(char*, uint32_t*) override { return kFailure; }
  oru::result_t GetChildCount(uint32_t*) override { return kFailure; }
  oru::result_t GetValueCount(uint32_t*) override { return kFailure; }
  oru::result_t GetValueByIndex(uint32_t, variant_t*, uint32_t) override { return kFailure; }
  oru::result_t GetValueName(uint32_t, char*, uint32_t*) override { return kFailure; }
  oru::result_t SetValue(const char*, const variant_t&, uint32_t) override {
    // Counts attempts, although all of them fail; this is how a test sees that a retry got as far
    // as the node.
    ++writes;
    return kFailure;
  }
  oru::result_t Reserved13() override { return kFailure; }
  oru::result_t GetValue(const char*, variant_t*, uint32_t) override {
    if (throw_on_read) {
      // Cleared before the throw, so one read fails and the next one goes through.
      throw_on_read = false;
      throw std::runtime_error("read");
    }
    // With this result the value object falls back to its default, which is how the tests below
    // get their 7.
    return oru::MakeResult(0x80010102);
  }
  oru::result_t Flush() override { return kFailure; }

  static constexpr oru::result_t kFailure = oru::MakeResult(0x80000008);
  int writes = 0;
  bool throw_on_read = false;
};

TEST(PersistentStorageTest, FailedStoreKeepsThePreviousValueSoARetryWrites) {
  oru::test::TempFolder folder;
  Host host(folder);
  FailingNode node;
  // The view writes straight to the node it is given, since the value below uses the empty node
  // name.
  objptr_t<bl::IPersistentStorage> storage(bl::CreatePersistentStorageView(host.locator.get(), &node, true));
  objptr_t<bl::IPersistentValue> value(storage->GetValue("", "v", variant_t(uint32_t{7})));
  EXPECT_EQ(value->Set(variant_t(uint32_t{8})), FailingNode::kFailure);
  // The held value changes only after the store succeeded.
  EXPECT_EQ(value->Get(), variant_t(uint32_t{7}));
  EXPECT_TRUE(host.Has(700, "bl\tSet persistent value \"\\v\" value \"8\", result 0x80000008"));
  // 8 still differs from the held 7, so it is written again. Had the first attempt left 8 in the
  // object, this set would answer sFalse and the value would be lost without a sign.
  EXPECT_EQ(value->Set(variant_t(uint32_t{8})), FailingNode::kFailure);
  EXPECT_EQ(node.writes, 2);
}

// A node that groups writes: what it records tells which writes ran inside
// one group; a group whose body failed undoes the children it made.
class GroupingNode : public oru::UncountedObjectImpl<oru::IStorage, oru::IAtomicStorage> {
 public:
  oru::result_t CreateChild(const char* name, IStorage** out) override {
    log.push_back(std::string(grouped ? "grouped " : "") + "create " + name);
    children.push_back(name);
    // The child is a member and not a heap object, but the caller will release what it gets, so a
    // reference is added as for any other output.
    child.AddRef();
    *out = &child;
    return oru::sOk;
  }
  oru::result_t RemoveChild(const char*) override { return FailingNode::kFailure; }
  oru::result_t GetChild(uint32_t, IStorage**) override { return FailingNode::kFailure; }
  oru::result_t OpenChild(const char*, IStorage**) override { return oru::MakeResult(0x80010102); }
  oru::result_t GetName(char*, uint32_t*) override { return FailingNode::kFailure; }
  oru::result_t GetChildCount(uint32_t*) override { return FailingNode::kFailure; }
  oru::result_t GetValueCount(uint32_t*) override { return FailingNode::kFailure; }
  oru::result_t GetValueByIndex(uint32_t, variant_t*, uint32_t) override { return FailingNode::kFailure; }
  oru::result_t GetValueName(uint32_t, char*, uint32_t*) override { return FailingNode::kFailure; }
  oru::result_t SetValue(const char*, const variant_t&, uint32_t) override { return FailingNode::kFailure; }
  oru::result_t Reserved13() override { return FailingNode::kFailure; }
  oru::result_t GetValue(const char*, variant_t*, uint32_t) override { return oru::MakeResult(0x80010102); }
  oru::result_t Flush() override { return FailingNode::kFailure; }
  oru::result_t RunAtomically(oru::result_t (*body)(void*), void* context) override {
    // The number of children before the body is the point to go back to. With none before, a body
    // that creates N and then fails leaves one, and the resize takes it back to none.
    const size_t made = children.size();
    grouped = true;
    const oru::result_t rc = body(context);
    grouped = false;
    // The log is not undone with the children, so a failed group still shows each step it tried.
    log.push_back("group -> " + std::to_string(rc));
    if (rc < 0) children.resize(made);
    return rc;
  }

  // The child's value writes are recorded with the group they ran in.
  class Child : public FailingNode {
   public:
    explicit Child(GroupingNode& parent) : m_parent(parent) {}
    oru::result_t SetValue(const char* name, const variant_t&, uint32_t) override {
      // Recorded before the answer, so a refused write appears in the log too.
      m_parent.log.push_back(std::string(m_parent.grouped ? "grouped " : "") + "set " + name);
      return fail ? kFailure : oru::sOk;
    }
    bool fail = false;

   private:
    GroupingNode& m_parent;
  };

  bool grouped = false;
  std::vector<std::string> log;
  std::vector<std::string> children;
  // The child keeps a reference to this node and reaches the log and the flag through it.
  Child child{*this};
};

TEST(PersistentStorageTest, ANodeMadeForAValueIsOneGroupedWriteWithItAndGoesWhenTheValueFails) {
  oru::test::TempFolder folder;
  Host host(folder);
  struct Case {
    bool create_directly;
    bool value_fails;
    oru::result_t answer;
    std::vector<std::string> log;
    std::vector<std::string> children;
  };
  // The text of the result has to be formed as RunAtomically forms it, from the signed number.
  const std::string failed = "group -> " + std::to_string(FailingNode::kFailure);
  // The first two rows differ in create_directly alone and expect the same log: the flag must not
  // change what is grouped. In the third the value fails, so the group answers the failure and N
  // is gone.
  const Case cases[] = {
      {false, false, oru::sOk, {"grouped create N", "grouped set v", "group -> 0"}, {"N"}},
      {true, false, oru::sOk, {"grouped create N", "grouped set v", "group -> 0"}, {"N"}},
      {false, true, FailingNode::kFailure, {"grouped create N", "grouped set v", failed}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "directly " << c.create_directly << ", value fails " << c.value_fails);
    // A new node for each row, because the log and the list of children accumulate.
    GroupingNode node;
    node.child.fail = c.value_fails;
    objptr_t<bl::IPersistentStorage> storage(bl::CreatePersistentStorageView(host.locator.get(), &node, c.create_directly));
    EXPECT_EQ(Value(storage.get(), variant_t(uint32_t{7}))->Set(variant_t(uint32_t{8})), c.answer);
    EXPECT_EQ(node.log, c.log);
    EXPECT_EQ(node.children, c.children);
  }
}

TEST(PersistentStorageTest, ValueObjectThatFailsToBeMadeLeavesNoEmptyCacheEntry) {
  oru::test::TempFolder folder;
  Host host(folder);
  FailingNode node;
  node.throw_on_read = true;
  objptr_t<bl::IPersistentStorage> storage(bl::CreatePersistentStorageView(host.locator.get(), &node, false));
  // The read happens while the value object is being made, so the exception leaves GetValue
  // itself.
  EXPECT_THROW((void)storage->GetValue("", "v", variant_t(uint32_t{7})), std::runtime_error);
  // The same key works on the second try. An entry without an object left by the first would come
  // back here as null.
  objptr_t<bl::IPersistentValue> value(storage->GetValue("", "v", variant_t(uint32_t{7})));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->Get(), variant_t(uint32_t{7}));
  // The lock was left on the throw: another thread takes it at once.
  bool entered = false;
  // The attempt is made from another thread, because a lock that its owner may take twice would
  // let this one in either way.
  std::thread other([&] {
    entered = storage->TryLock();
    if (entered) storage->Unlock();
  });
  // The join comes before the read of the flag, which is a plain bool.
  other.join();
  EXPECT_TRUE(entered);
}

TEST(PersistentStorageTest, StorageAnswersItsInterfaceIdsOnly) {
  oru::test::TempFolder folder;
  Host host(folder);
  auto storage = host.Open();
  for (const oru::iid_t iid : {0u, 0xE2E06DE0u}) {
    objptr_t<oru::IObject> same;
    EXPECT_EQ(storage->QueryInterface(iid, same.put_void()), oru::sOk);
    // Compared as bare addresses: both ids lead to the same object, not to separate wrappers.
    EXPECT_EQ(static_cast<void*>(same.get()), static_cast<void*>(storage.get()));
  }
  objptr_t<oru::IObject> none;
  EXPECT_EQ(storage->QueryInterface(0x12345678, none.put_void()), oru::MakeResult(0x80000001));
  EXPECT_FALSE(none);
}

TEST(PersistentStorageTest, MissingDataKeyIsCreatedAfterOneTrace) {
  oru::test::TempFolder folder;
  Host host(folder);
  auto storage = host.Open();
  ASSERT_TRUE(storage);
  int found = 0;
  for (const auto& line : host.tracer.Lines()) {
    if (line.level == 500) {
      ++found;
      EXPECT_EQ(line.text, std::string(kPath) + " not found! Try to create...");
    }
  }
  EXPECT_EQ(found, 1);
  host.tracer.ClearRecords();
  auto second = host.Open();
  // The first opening made the key, so the second has nothing to report.
  for (const auto& line : host.tracer.Lines()) EXPECT_NE(line.level, 500u);
}

using FailingFactory = oru::test::FailingRegistryStorageFactory;

TEST(PersistentStorageTest, FailingBothOpensTracesTheCheckAndReturnsTheFailure) {
  oru::test::TempFolder folder;
  FailingFactory factory;  // outlives the locator's reference
  Host host(folder);
  ASSERT_EQ(host.locator->Register(oru::IRegistryStorageFactory::iid, &factory), oru::sOk);
  objptr_t<bl::IPersistentStorage> storage;
  EXPECT_EQ(bl::OpenPersistentStorageAt(host.locator.get(), kPath, storage.put()), oru::MakeResult(0x80000008));
  EXPECT_FALSE(storage);
  // The order matters: a plain open first, then one that may create, and the failure is returned
  // only after both.
  EXPECT_EQ(factory.creates, (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(host.Has(300, std::string("Failed to open persistent storage ") + kPath + ": 0x80000008"));
  bool check = false;
  for (const auto& line : host.tracer.Lines()) {
    // Looks for the pieces that identify the check and its result, and leaves the rest of the
    // line's layout open.
    if (line.level == 300 && line.text.find("persistent_storage_impl") != std::string::npos &&
        line.text.find("493") != std::string::npos && line.text.find("result = ") != std::string::npos)
      check = true;
  }
  EXPECT_TRUE(check);
}

struct HexCase {
  const char16_t* text;
  std::vector<uint8_t> bytes;
  // Positions count from the start of the whole text, white space included, and name the first
  // character of the bad pair.
  int failure;  // position, or -1
};

TEST(PersistentStorageTest, HexDecoding) {
  // White space is skipped between pairs but not inside one. "0A0" fails at 2, where the last
  // digit has no partner; "0G" fails at 0, the start of its pair, and not at the G; " 0 A" fails
  // at 1, because the space splits the pair.
  const HexCase cases[] = {
      {u" 0A 0b\n", {0x0A, 0x0B}, -1},
      {u"", {}, -1},
      {u" \t\r\n", {}, -1},
      {u"ff00", {0xFF, 0x00}, -1},
      {u"0A0", {}, 2},
      {u"0G", {}, 0},
      {u" 0 A", {}, 1},
  };
  for (const auto& c : cases) {
    const std::u16string text(c.text);
    if (c.failure < 0) {
      // The length is passed along with the pointer, so the decoder does not depend on a
      // terminator.
      const oru::blob_t bytes = bl::DecodeHex(text.data(), text.size());
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), c.bytes);
    } else {
      try {
        (void)bl::DecodeHex(text.data(), text.size());
        ADD_FAILURE() << "no failure at " << c.failure;
      } catch (const oru::detail::StdStringError& e) {
        EXPECT_EQ(std::string(e.what()), "bad hex character at position " + std::to_string(c.failure));
      }
    }
  }
}

TEST(PersistentParamTest, TypedValueAndMismatchedTagKeepsTheDefault) {
  oru::test::TempFolder folder;
  Host host(folder);
  objptr_t<oru::IStorage> child;
  ASSERT_EQ(host.Root()->CreateChild("N", child.put()), oru::sOk);
  // Put into the tree before the storage is opened, so the parameter finds a text where it expects
  // a number.
  ASSERT_EQ(child->SetValue("text", variant_t(oru::string16_t(u"abc")), 0), oru::sOk);
  auto storage = host.Open();

  bl::PersistentParam<uint32_t> count;
  count.Create(storage.get(), "N", "v", 7, &host.tracer);
  EXPECT_EQ(count.Get(), 7u);
  EXPECT_EQ(count.Set(9), oru::sOk);
  // The second set of 9 changes nothing, and the parameter passes on the sFalse of its value
  // object.
  EXPECT_EQ(count.Set(9), oru::sFalse);
  EXPECT_EQ(count.Get(), 9u);

  bl::PersistentParam<uint32_t> wrong;
  wrong.Create(storage.get(), "N", "text", 4, &host.tracer);
  // Cleared after Create, so the line found below was traced by Get.
  host.tracer.ClearRecords();
  // The parameter answers with its own default; the stored text stays where it is.
  EXPECT_EQ(wrong.Get(), 4u);
  EXPECT_TRUE(host.Has(300, "bl\tPersistent value \"N\\text\" has unexpected variant type (15), default kept"));
}

TEST(PersistentParamTest, HeldValueIsWhatTheLastSetStoredOfEveryPlainKind) {
  oru::test::TempFolder folder;
  Host host(folder);
  auto storage = host.Open();
  bl::PersistentParam<bool> flag;
  flag.Create(storage.get(), "N", "flag", false);
  bl::PersistentParam<int64_t> signed_count;
  signed_count.Create(storage.get(), "N", "signed", -5);
  bl::PersistentParam<uint64_t> time;
  // All eight bytes differ, so a value cut to 32 bits or with its halves swapped would not compare
  // equal.
  time.Create(storage.get(), "N", "time", 0x0123456789ABCDEFull);
  bl::PersistentParam<double> ratio;
  ratio.Create(storage.get(), "N", "ratio", 0.25);
  EXPECT_FALSE(flag.Get());
  EXPECT_EQ(signed_count.Get(), -5);
  EXPECT_EQ(time.Get(), 0x0123456789ABCDEFull);
  EXPECT_EQ(ratio.Get(), 0.25);
  EXPECT_EQ(flag.Set(true), oru::sOk);
  // Needs more than 32 bits, so the sign has to be kept at full width.
  EXPECT_EQ(signed_count.Set(-0x123456789), oru::sOk);
  EXPECT_EQ(time.Set(0xFEDCBA9876543210ull), oru::sOk);
  EXPECT_EQ(ratio.Set(-1.5), oru::sOk);
  EXPECT_TRUE(flag.Get());
  EXPECT_EQ(signed_count.Get(), -0x123456789);
  EXPECT_EQ(time.Get(), 0xFEDCBA9876543210ull);
  // 0.25 and -1.5 are exact in binary, which makes comparing doubles for equality sound here.
  EXPECT_EQ(ratio.Get(), -1.5);

  // A write that fails leaves what was stored.
  FailingNode node;
  objptr_t<bl::IPersistentStorage> failing(bl::CreatePersistentStorageView(host.locator.get(), &node, true));
  bl::PersistentParam<uint32_t> count;
  count.Create(failing.get(), "", "v", 7);
  // The failure comes back to the caller, and the parameter goes on showing 7 because that is
  // still what the value object holds.
  EXPECT_EQ(count.Set(8), FailingNode::kFailure);
  EXPECT_EQ(count.Get(), 7u);
}

// A value whose read under its lock throws (a copy that finds no memory),
// counting its locks.
class ThrowingValue final : public oru::UncountedObjectImpl<bl::IPersistentValue> {
 public:
  void Lock() override { ++locked; }
  // Counts the lock and answers true, so each successful try needs its own Unlock.
  bool TryLock() override { return ++locked, true; }
  void Unlock() override { --locked; }
  oru::result_t Set(const variant_t&) override { return 0; }
  // Throws at the point where a reader would take its copy, possibly between Lock and Unlock.
  const variant_t& Get() override { throw std::bad_alloc(); }
  int locked = 0;

 protected:
  void DeleteThis() override {}
};

class OneValueStorage final : public oru::UncountedObjectImpl<bl::IPersistentStorage> {
 public:
  explicit OneValueStorage(bl::IPersistentValue* value) : m_value(value) {}
  void Lock() override {}
  bool TryLock() override { return true; }
  void Unlock() override {}
  bl::IPersistentValue* GetValue(const std::string&, const std::string&, const variant_t&, bool) override {
    // The caller releases what it gets, so a reference is added although the value is not counted.
    m_value->AddRef();
    return m_value;
  }
  bl::IPersistentStructure* GetStructure(const std::string&, const std::string&, const oru::anydescrptr_holder_t<>&,
                                         bool) override {
    return nullptr;
  }

 protected:
  void DeleteThis() override {}

 private:
  bl::IPersistentValue* m_value;
};

TEST(PersistentParamTest, AReadThatThrowsLeavesTheValuesLock) {
  ThrowingValue value;
  OneValueStorage storage(&value);
  // A text has to be copied, and copying can allocate and throw, unlike the plain number kinds.
  bl::PersistentParam<oru::string16_t> text;
  text.Create(&storage, "N", "text", oru::string16_t(u"default"));
  EXPECT_THROW(text.Get(), std::bad_alloc);
  // The counter is back at zero only if each Lock was matched on the way out of the exception.
  EXPECT_EQ(value.locked, 0) << "a later reader or writer would wait for ever";
}

// A writer changes a value's kind and bits while readers read it without the
// lock: a reader sees one whole value, never the tag of one with the bits of
// the other.
TEST(PersistentParamTest, ReadersNeverSeeHalfOfASet) {
  oru::test::TempFolder folder;
  Host host(folder);
  auto storage = host.Open();
  // The two patterns share no bits, so a mixture shows. The bits of kNarrow read with the tag of
  // the wide kind would end in 55555555, which is neither kWide nor the default.
  constexpr uint64_t kWide = 0xAAAAAAAAAAAAAAAAull;
  constexpr int32_t kNarrow = 0x55555555;
  constexpr uint64_t kDefault = 7;
  bl::PersistentParam<uint64_t> param;
  param.Create(storage.get(), "N", "v", kDefault);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  // The readers run until they are told to stop, so that their reads can overlap with the writes
  // below.
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load(std::memory_order_acquire)) {
        const uint64_t read = param.Get();  // of the narrow kind: the default, traced
        // Two answers are legal: the wide value, or the default when the narrow kind is found. Any
        // other number is counted as torn.
        if (read != kWide && read != kDefault) ++torn;
      }
    });
  }
  for (int i = 0; i < 60; ++i) {
    // Set through the value object, because the parameter itself could write only its own kind.
    // The two values alternate, so each set is a real change and not one answered with sFalse.
    EXPECT_GE(param.value()->Set(i % 2 == 0 ? variant_t(kWide) : variant_t(kNarrow)), 0);
  }
  // Pairs with the acquire in the readers' loop.
  done.store(true, std::memory_order_release);
  // The readers use locals of this function by reference, so they must end before the total is
  // read and before the locals go.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
}

// Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form
// for an overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
std::string Numbered(const char* prefix, uint32_t n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

// The value objects made so far are found without the storage's lock, the
// same object for the same key as the table of them grows.
TEST(PersistentStorageTest, ValueObjectsMadeBeforeAreFoundWithoutTheLock) {
  oru::test::TempFolder folder;
  Host host(folder);
  auto storage = host.Open();
  std::vector<objptr_t<bl::IPersistentValue>> made;
  // Spreads 100 values over seven nodes: 10 becomes N3 and v10. That is enough to make the table
  // grow while earlier entries are in use.
  for (uint32_t i = 0; i < 100; ++i) {
    made.emplace_back(storage->GetValue(Numbered("N", i % 7), Numbered("v", i), variant_t(i)));
  }
  bl::PersistentParam<uint32_t> held;
  // The key exists from the loop, so the default of 1 is ignored and the parameter is bound to the
  // object that holds 3.
  held.Create(storage.get(), "N3", "v3", 1);
  // Were either lookup to take the lock, it would wait here for the test's.
  storage->Lock();
  bool same = true;
  uint32_t read = 0;
  std::thread other([&] {
    for (uint32_t i = 0; i < 100; ++i) {
      objptr_t<bl::IPersistentValue> again(
          storage->GetValue(Numbered("N", i % 7), Numbered("v", i), variant_t(uint32_t{0})));
      // Stays false once a lookup has returned a different object.
      same = same && again.get() == made[i].get();
    }
    read = held.Get();
  });
  // The join has to come before Unlock: the other thread must finish while the lock is still held,
  // or the test would show nothing.
  other.join();
  storage->Unlock();
  EXPECT_TRUE(same);
  EXPECT_EQ(read, 3u);
  // The lookups in the other thread passed 0 as the default, and that did not reach the objects
  // already made.
  EXPECT_EQ(made[3]->Get(), variant_t(uint32_t{3}));
  // Names that differ only in case stay different keys.
  objptr_t<bl::IPersistentValue> upper(storage->GetValue("N3", "V3", variant_t(uint32_t{9})));
  EXPECT_NE(upper.get(), made[3].get());
  EXPECT_EQ(upper->Get(), variant_t(uint32_t{9}));
}

oru::anydescrptr_holder_t<> View(const bl::UserAdditionalData& record) {
  // Wraps a pointer to the caller's record together with its type descriptor; the cast is there
  // because the holder takes a non-const pointer. A temporary passed in lives to the end of the
  // full expression, which covers the call it is made for.
  return oru::anydescrptr_holder_t<>(const_cast<bl::UserAdditionalData*>(&record),
                                     oru::SerObjDescriptorImpl<bl::UserAdditionalData>::GetDescriptor(), nullptr);
}

TEST(PersistentStorageTest, AWriteAfterItsNodeWasRemovedMakesTheNodeAgain) {
  oru::test::TempFolder folder;
  {
    Host host(folder);
    auto storage = host.Open();
    auto value = Value(storage.get(), variant_t(uint32_t{7}));
    auto settings = objptr_t<bl::IPersistentStructure>(storage->GetStructure("N", "s", View(bl::UserAdditionalData{})));
    bl::UserAdditionalData changed;
    changed.dataKey = 5;
    EXPECT_EQ(value->Set(variant_t(uint32_t{8})), oru::sOk);
    EXPECT_EQ(settings->Set(View(changed)), oru::sOk);
    // Removed through a separate handle, so the two objects above are not told that the node they
    // wrote to is gone.
    ASSERT_EQ(host.Root()->RemoveChild("N"), oru::sOk);
    // 9 differs from the held 8, and 6 below from the held 5. Equal values would be answered with
    // sFalse and never reach the tree.
    EXPECT_EQ(value->Set(variant_t(uint32_t{9})), oru::sOk);
    changed.dataKey = 6;
    // The value's write has made N again, and the structure must end up in that node too, beside
    // the value.
    EXPECT_EQ(settings->Set(View(changed)), oru::sOk);
  }
  Host host(folder);
  auto storage = host.Open();
  // Both defaults differ from the numbers expected here, so each was read from the folder.
  EXPECT_EQ(Value(storage.get(), variant_t(uint32_t{7}))->Get(), variant_t(uint32_t{9}));
  objptr_t<bl::IPersistentStructure> settings(storage->GetStructure("N", "s", View(bl::UserAdditionalData{})));
  EXPECT_EQ(settings->Get().get<bl::UserAdditionalData>()->dataKey, 6u);
}

TEST(PersistentStructureTest, SetStructureReadsBackEqualInANewStorage) {
  oru::test::TempFolder folder;
  bl::UserAdditionalData def;
  def.dataKey = 1;
  bl::UserAdditionalData changed;
  changed.dataKey = 42;
  // Gives the record a part of variable length besides its number, so both have to survive the
  // round trip.
  changed.data.push_back(0x05);
  changed.data.push_back(0xC3);
  {
    Host host(folder);
    auto storage = host.Open();
    objptr_t<bl::IPersistentStructure> value(storage->GetStructure("N", "s", View(def)));
    EXPECT_EQ(value->Get().get<bl::UserAdditionalData>()->dataKey, 1u);
    // The comparison goes by the content of the record: a new view of an equal record is no
    // change.
    EXPECT_EQ(value->Set(View(def)), oru::sFalse);
    EXPECT_EQ(value->Set(View(changed)), oru::sOk);
    EXPECT_EQ(value->Set(View(changed)), oru::sFalse);
    // A key keeps one kind.
    EXPECT_THROW((void)storage->GetValue("N", "s", variant_t(uint32_t{1})), oru::BadQueryInterfaceException);
  }
  Host host(folder);
  auto storage = host.Open();
  objptr_t<bl::IPersistentStructure> value(storage->GetStructure("N", "s", View(def)));
  const auto* back = value->Get().get<bl::UserAdditionalData>();
  // The typed access gives a pointer, which must be checked before the fields are read.
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->dataKey, 42u);
  EXPECT_EQ(std::vector<uint8_t>(back->data.begin(), back->data.end()), (std::vector<uint8_t>{0x05, 0xC3}));
}

TEST(PersistentStructureTest, StoredValueOfAnotherTypeKeepsTheDefault) {
  oru::test::TempFolder folder;
  Host host(folder);
  objptr_t<oru::IStorage> child;
  ASSERT_EQ(host.Root()->CreateChild("N", child.put()), oru::sOk);
  // Two unusable values: "s" holds a number, and "h" holds a text that is a candidate for hex but
  // does not decode.
  ASSERT_EQ(child->SetValue("s", variant_t(uint32_t{5}), 0), oru::sOk);
  ASSERT_EQ(child->SetValue("h", variant_t(oru::string16_t(u"0G")), 0), oru::sOk);
  auto storage = host.Open();
  bl::UserAdditionalData def;
  def.dataKey = 3;
  for (const char* name : {"s", "h"}) {
    host.tracer.ClearRecords();
    objptr_t<bl::IPersistentStructure> value(storage->GetStructure("N", name, View(def)));
    EXPECT_EQ(value->Get().get<bl::UserAdditionalData>()->dataKey, 3u);
    // The tag in the trace is that of the stored value, 9 for the number and 15 for the text. The
    // result beside it is zero because the read itself succeeded.
    const std::string tag = std::string(name) == "s" ? "(9)" : "(15)";
    bool traced = false;
    for (const auto& line : host.tracer.Lines())
      if (line.level == 300 && line.text.find("unexpected variant type " + tag + ", result 0x00000000") !=
                                   std::string::npos)
        traced = true;
    EXPECT_TRUE(traced) << name;
  }
  // The records are cleared in each pass, so these lines belong to "h". "0G" fails at position 0,
  // the start of its pair.
  const auto lines = host.tracer.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
    return line.level == 300 && line.text.find("bad hex character at position 0") != std::string::npos;
  }));
}

TEST(PersistentStructureTest, HexTextOfStoredBytesIsAccepted) {
  oru::test::TempFolder folder;
  bl::UserAdditionalData changed;
  changed.dataKey = 9;
  {
    Host host(folder);
    auto storage = host.Open();
    bl::UserAdditionalData def;
    objptr_t<bl::IPersistentStructure> value(storage->GetStructure("N", "s", View(def)));
    ASSERT_EQ(value->Set(View(changed)), oru::sOk);
  }
  Host host(folder);
  objptr_t<oru::IStorage> child;
  ASSERT_EQ(host.Root()->OpenChild("N", child.put()), oru::sOk);
  variant_t stored;
  ASSERT_EQ(child->GetValue("s", &stored, 0), oru::sOk);
  // Makes sure the structure was stored as a blob, since the loop below takes its bytes.
  ASSERT_EQ(stored.tag(), 0x1007u);
  // The leading space and the line break after each pair check that white space around pairs is
  // accepted. A byte 0x05 becomes "05" and a break.
  std::u16string hex = u" ";
  for (uint8_t byte : stored.get<oru::blob_t>()) {
    static const char16_t digits[] = u"0123456789abcdef";
    // The high half goes first: 0xC3 gives "c" and then "3".
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
    hex += u'\n';
  }
  // Replaces the blob by its text under the same name, before a storage has been opened by this
  // host.
  ASSERT_EQ(child->SetValue("s", variant_t(oru::string16_t(hex.c_str())), 0), oru::sOk);
  auto storage = host.Open();
  bl::UserAdditionalData def;
  objptr_t<bl::IPersistentStructure> value(storage->GetStructure("N", "s", View(def)));
  // The default record was not given a key of 9, so the number was decoded from the text.
  EXPECT_EQ(value->Get().get<bl::UserAdditionalData>()->dataKey, 9u);
}

TEST(PersistentStructureTest, FailedStoreKeepsThePreviousStructureAndSecretsAreHidden) {
  oru::test::TempFolder folder;
  Host host(folder);
  FailingNode node;
  objptr_t<bl::IPersistentStorage> storage(bl::CreatePersistentStorageView(host.locator.get(), &node, false));
  bl::UserAdditionalData def;
  def.dataKey = 1;
  bl::UserAdditionalData changed;
  changed.dataKey = 2;
  // The last argument marks the structure as sensitive, and the empty node name makes the write go
  // to the failing node itself.
  objptr_t<bl::IPersistentStructure> value(storage->GetStructure("", "s", View(def), true));
  EXPECT_EQ(value->Set(View(changed)), FailingNode::kFailure);
  EXPECT_EQ(value->Get().get<bl::UserAdditionalData>()->dataKey, 1u);
  // The held structure is still the default, so the same change is tried again and reaches the
  // node a second time.
  EXPECT_EQ(value->Set(View(changed)), FailingNode::kFailure);
  EXPECT_EQ(node.writes, 2);
  // The default is hidden as well, not just what is set later.
  EXPECT_TRUE(host.Has(700, "bl\tGet persistent member \"\\s\" -> \"<hidden>\" (default)"));
  EXPECT_TRUE(host.Has(700, "bl\tSet persistent value \"\\s\" value \"<hidden>\", result 0x80000008"));
}

}  // namespace
