// Doubles of the host pieces the automatic update reads: the task-manager
// facade answering from a table of task settings, or failing on demand.
// Not part of the module object count.
//
// The test owns the doubles; Release never deletes them. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "updates/public/auto_update.h"

namespace oru::test {

class TaskManagerFacadeDouble : public UncountedObjectImpl<ITaskManagerFacade> {
 public:
  // The settings handed for `task` (a copy made at each call).
  void SetTask(const std::u16string& task, const UpdaterTaskSettings& settings) {
    std::lock_guard lock(m_mutex);
    m_tasks[task] = settings;
  }
  // Every call answers `code` when it is a failure.
  void Fail(result_t code) {
    std::lock_guard lock(m_mutex);
    m_failure = code;
  }
  std::vector<std::u16string> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

  result_t Reserved3() override { return eNotImplemented; }
  result_t Reserved4() override { return eNotImplemented; }
  result_t Reserved5() override { return eNotImplemented; }
  result_t Reserved6() override { return eNotImplemented; }
  result_t Reserved7() override { return eNotImplemented; }
  result_t GetTaskConfig(const char16_t* task, TaskConfiguration* configuration) override {
    std::lock_guard lock(m_mutex);
    m_calls.emplace_back(task);
    if (m_failure < 0) return m_failure;
    const auto found = m_tasks.find(task);
    if (found == m_tasks.end()) return eNotFound;
    configuration->settings.clone_from(found->second, &m_allocator);
    return sOk;
  }
  result_t SetOnDemandTaskConfig(const char16_t*, const OnDemandTaskConfig*) override { return eNotImplemented; }
  result_t Reserved10() override { return eNotImplemented; }
  result_t Reserved11() override { return eNotImplemented; }
  result_t Reserved12() override { return eNotImplemented; }
  result_t Reserved13() override { return eNotImplemented; }
  // The identifier set for `profile`; 0x8000004C for another.
  result_t GetTaskId(const char16_t* profile, uint32_t* id) override {
    std::lock_guard lock(m_mutex);
    m_calls.emplace_back(std::u16string(u"id:") + profile);
    if (m_failure < 0) return m_failure;
    const auto found = m_task_ids.find(profile);
    if (found == m_task_ids.end()) return eNotFound;
    *id = found->second;
    return sOk;
  }
  void SetTaskId(const std::u16string& profile, uint32_t id) {
    std::lock_guard lock(m_mutex);
    m_task_ids[profile] = id;
  }

 protected:
  void DeleteThis() override {}

 private:
  class Heap final : public UncountedObjectImpl<IAllocator> {
   public:
    void* Alloc(size_t size) override { return ::operator new(size); }
    void* Realloc(void*, size_t) override { return nullptr; }
    void Free(void* block) override { ::operator delete(block); }

   protected:
    void DeleteThis() override {}
  };

  mutable std::mutex m_mutex;
  Heap m_allocator;
  std::map<std::u16string, UpdaterTaskSettings> m_tasks;
  std::map<std::u16string, uint32_t> m_task_ids;
  std::vector<std::u16string> m_calls;
  result_t m_failure = sOk;
};

}  // namespace oru::test

#include "contracts/storage/packed_storage.h"
#include "doubles/string_io.h"

namespace oru::test {

// The host's packer: every packed file opens as the same unpacked text, or
// every call fails with a chosen code.
class PackedIOFactoryDouble : public UncountedObjectImpl<IPackedIOFactory> {
 public:
  struct Call {
    std::u16string path;
    uint32_t access;
    uint32_t mode;
  };

  void SetContent(std::string text) {
    std::lock_guard lock(m_mutex);
    m_content = std::move(text);
  }
  void Fail(result_t code) {
    std::lock_guard lock(m_mutex);
    m_failure = code;
  }
  std::vector<Call> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

  result_t OpenPackedFile(const char16_t* path, uint32_t access, uint32_t mode, IIO** io) override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({path, access, mode});
    if (m_failure < 0) return m_failure;
    *io = new Owned(m_content);
    return sOk;
  }
  result_t Reserved4() override { return eNotImplemented; }
  result_t OpenPackedStream(IIO*, IIO**) override { return eNotImplemented; }

 protected:
  void DeleteThis() override {}

 private:
  // A stream that goes with its last reference.
  class Owned final : public StringIO {
   public:
    using StringIO::StringIO;

   protected:
    void DeleteThis() override { delete this; }
  };

  mutable std::mutex m_mutex;
  std::string m_content;
  std::vector<Call> m_calls;
  result_t m_failure = sOk;
};

}  // namespace oru::test
