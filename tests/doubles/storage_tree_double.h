// A double of a whole host storage tree (oru::IStorage, every slot): nodes
// with named children and named values, both kept in the order they were
// first made, so that index reads follow that order. Each tree keeps one
// journal of the writes made to any of its nodes ("create A/B",
// "set A/B:x"), and any slot of one node can be made to fail with a chosen
// code. GetValue into a reference of an 8-bit string or of a u32 reads a
// stored value of that type only (another stored type answers 0x80000040).
//
// A storage-set double (oru::IStorageSet) hands out chosen nodes by class
// id. Neither counts in the module object count; the test owns them
// (Release never deletes). Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/istorage.h"
#include "runtime/object_impl.h"
#include "runtime/variant.h"

namespace oru::test {

class StorageTreeNode : public UncountedObjectImpl<IStorage> {
 public:
  static constexpr result_t kNotFound = static_cast<result_t>(0x80010102);

  // A root named `name` with a journal of its own.
  explicit StorageTreeNode(std::string name = "root");

  result_t CreateChild(const char* name, IStorage** child) override;
  result_t RemoveChild(const char* name) override;
  result_t GetChild(uint32_t index, IStorage** child) override;
  result_t OpenChild(const char* name, IStorage** child) override;
  result_t GetName(char* buffer, uint32_t* length) override;
  result_t GetChildCount(uint32_t* count) override;
  result_t GetValueCount(uint32_t* count) override;
  result_t GetValueByIndex(uint32_t index, variant_t* value, uint32_t flags) override;
  result_t GetValueName(uint32_t index, char* buffer, uint32_t* length) override;
  result_t SetValue(const char* name, const variant_t& value, uint32_t flags) override;
  result_t Reserved13() override { return static_cast<result_t>(0x80000043); }
  result_t GetValue(const char* name, variant_t* value, uint32_t flags) override;
  result_t Flush() override { return Fail(15); }

  // Set up without journal entries: the child (made when missing) and a value.
  StorageTreeNode& Add(const std::string& name);
  // A further child of that name, also where one exists (as documents repeat
  // names); name look-ups find the first.
  StorageTreeNode& AddAnother(const std::string& name);
  void Put(const std::string& name, const variant_t& value);
  // The slot answers `result` (changing nothing) from now on; 0 undoes it.
  void FailSlot(uint32_t slot, result_t result);
  // After `writes` more writes (creating, removing a child or setting a
  // value) anywhere in the tree, every write answers 0x80010101 and
  // changes nothing, as though the process that wrote had been killed
  // there; -1 lets every write through again.
  void StopWritingAfter(long writes);
  // What is left of that count; -1 when writes are not counted.
  long WritesLeft() const { return *m_writes_left; }

  // The child of that name, null when there is none.
  StorageTreeNode* Child(const std::string& name) const;
  // The stored value, empty when there is none.
  variant_t Value(const std::string& name) const;
  std::vector<std::string> ValueNames() const;
  std::vector<std::string> ChildNames() const;
  // The tree's writes, in order.
  const std::vector<std::string>& Journal() const { return *m_journal; }
  void ClearJournal() { m_journal->clear(); }

 protected:
  void DeleteThis() override {}

 private:
  StorageTreeNode(std::string name, std::string path, std::shared_ptr<std::vector<std::string>> journal,
                  std::shared_ptr<long> writes_left);
  result_t Fail(uint32_t slot) const;
  // The answer for a write past the end that StopWritingAfter set, else 0.
  result_t Write() const;
  StorageTreeNode* Find(const std::string& name) const;
  StorageTreeNode& MakeChild(const std::string& name);
  static result_t CopyName(const std::string& name, char* buffer, uint32_t* length);

  std::string m_name;
  std::string m_path;  // below the root, "" for the root
  std::shared_ptr<std::vector<std::string>> m_journal;
  std::shared_ptr<long> m_writes_left;
  std::vector<std::unique_ptr<StorageTreeNode>> m_children;
  std::vector<std::pair<std::string, variant_t>> m_values;
  std::map<uint32_t, result_t> m_failures;
};

class StorageSetDouble : public UncountedObjectImpl<IStorageSet> {
 public:
  result_t Reserved3() override { return Unused(); }
  result_t Reserved4() override { return Unused(); }
  result_t Reserved5() override { return Unused(); }
  result_t Reserved6() override { return Unused(); }
  result_t Reserved7() override { return Unused(); }
  // The node given for the class id with a reference; else 0x80010102.
  result_t GetStorage(clsid_t class_id, IStorage** node) override;

  void Give(clsid_t class_id, IStorage* node) { m_nodes[class_id] = node; }
  const std::vector<clsid_t>& Asked() const { return m_asked; }

 protected:
  void DeleteThis() override {}

 private:
  static result_t Unused() { return static_cast<result_t>(0x80000043); }
  std::map<clsid_t, IStorage*> m_nodes;
  std::vector<clsid_t> m_asked;
};

}  // namespace oru::test
