#include "belvok_host/task_manager.h"

#include <memory>
#include <mutex>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace belvok_host {

namespace {

using oru::result_t;
using Table = BelvokRoot::Table;

uintptr_t Word(const void* pointer) noexcept { return reinterpret_cast<uintptr_t>(pointer); }

// The objects' way to their root; cut when the root's handler goes, so that
// an object someone still holds never reaches a root that is gone.
struct RootLink {
  std::mutex mutex;
  BelvokRoot* root = nullptr;

  // Records the call; the root's injected failure for the slot, else 0.
  result_t Called(uint32_t slot, const void* self, std::vector<uintptr_t> args) {
    std::lock_guard lock(mutex);
    if (root == nullptr) return oru::sOk;
    root->Record({Table::Object, slot, 0, self, std::move(args)});
    return root->InjectedFailure(Table::Object, slot);
  }
};

using Link = std::shared_ptr<RootLink>;

// Hands out a new object of type T when the recorded call succeeds.
template <class T, class I>
result_t HandOut(const Link& link, uint32_t slot, const void* self, std::vector<uintptr_t> args, I** out) {
  const result_t rc = link->Called(slot, self, std::move(args));
  if (oru::Failed(rc)) return rc;
  if (out == nullptr) return oru::eInvalidArgument;
  *out = new T(link);
  return rc;
}

// Each slot of the host's objects and sub-objects records its call on the
// root and answers what the root injects.
#define ZTR_TM_OP(N)                                                                 \
  result_t Operation##N(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override { \
    return m_link->Called(N, this, {a, b, c, d});                                    \
  }
#define ZTR_TM_RECORD_OP(N)                                                           \
  result_t Operation##N(void* record, uintptr_t b, uintptr_t c, uintptr_t d) override { \
    return m_link->Called(N, this, {Word(record), b, c, d});                          \
  }

class HostTmSubObject final : public oru::UncountedObjectImpl<ITmSubObject> {
 public:
  explicit HostTmSubObject(Link link) : m_link(std::move(link)) {}

  ZTR_TM_OP(3)
  ZTR_TM_OP(4)
  ZTR_TM_RECORD_OP(5)
  ZTR_TM_RECORD_OP(6)
  ZTR_TM_RECORD_OP(7)
  ZTR_TM_RECORD_OP(8)
  ZTR_TM_RECORD_OP(9)
  ZTR_TM_OP(10)
  ZTR_TM_OP(11)
  ZTR_TM_OP(12)
  ZTR_TM_OP(13)
  ZTR_TM_OP(14)
  ZTR_TM_OP(15)
  ZTR_TM_OP(16)

 private:
  ~HostTmSubObject() override = default;
  Link m_link;
};

class HostTmObject final : public oru::UncountedObjectImpl<ITmObject> {
 public:
  explicit HostTmObject(Link link) : m_link(std::move(link)) {}

  ZTR_TM_OP(3)
  ZTR_TM_RECORD_OP(4)
  ZTR_TM_RECORD_OP(5)
  ZTR_TM_OP(6)
  ZTR_TM_OP(7)
  ZTR_TM_OP(8)
  ZTR_TM_OP(9)
  ZTR_TM_OP(10)
  ZTR_TM_OP(11)
  ZTR_TM_OP(14)

  result_t Operation12(uintptr_t a, uintptr_t b, ITmSubObject** out) override {
    return HandOut<HostTmSubObject>(m_link, 12, this, {a, b, Word(out)}, out);
  }
  result_t Operation13(ITmSubObject** out) override {
    return HandOut<HostTmSubObject>(m_link, 13, this, {Word(out)}, out);
  }

 private:
  ~HostTmObject() override = default;
  Link m_link;
};

#undef ZTR_TM_OP
#undef ZTR_TM_RECORD_OP

class HostTaskManager final : public oru::UncountedObjectImpl<ITaskManager> {
 public:
  explicit HostTaskManager(Link link) : m_link(std::move(link)) {}

  result_t Operation3() override { return m_link->Called(3, this, {}); }
  result_t Operation4() override { return m_link->Called(4, this, {}); }
  result_t Operation5(uintptr_t a) override { return m_link->Called(5, this, {a}); }
  result_t Operation6(uintptr_t a, uintptr_t b) override { return m_link->Called(6, this, {a, b}); }
  result_t Operation7(uintptr_t a, uintptr_t b) override { return m_link->Called(7, this, {a, b}); }
  result_t Operation8(const char* profile_name, ITmObject** out) override {
    return HandOut<HostTmObject>(m_link, 8, this, {Word(profile_name), Word(out)}, out);
  }
  result_t Operation9(void* record, uintptr_t a, uintptr_t b, uintptr_t c, ITmObject** out) override {
    return HandOut<HostTmObject>(m_link, 9, this, {Word(record), a, b, c, Word(out)}, out);
  }
  result_t Operation10(void* record, uintptr_t a, uintptr_t b, uintptr_t c, ITmObject** out) override {
    return HandOut<HostTmObject>(m_link, 10, this, {Word(record), a, b, c, Word(out)}, out);
  }
  result_t Operation11(void* record, uintptr_t a) override { return m_link->Called(11, this, {Word(record), a}); }
  result_t Operation12(uintptr_t a, uintptr_t b, uintptr_t c) override {
    return m_link->Called(12, this, {a, b, c});
  }
  result_t Operation13(void* record, uintptr_t a, uintptr_t b) override {
    return m_link->Called(13, this, {Word(record), a, b});
  }
  result_t Operation14(void* record, uintptr_t a) override { return m_link->Called(14, this, {Word(record), a}); }
  result_t Operation15(void* record) override { return m_link->Called(15, this, {Word(record)}); }
  result_t Operation16(void* record) override { return m_link->Called(16, this, {Word(record)}); }

 private:
  ~HostTaskManager() override = default;
  Link m_link;
};

// Lives as long as the root's handler of slot 46.
struct TaskManagerService {
  explicit TaskManagerService(BelvokRoot& root) : link(std::make_shared<RootLink>()) {
    link->root = &root;
    task_manager.attach(new HostTaskManager(link));
  }
  ~TaskManagerService() {
    std::lock_guard lock(link->mutex);
    link->root = nullptr;
  }
  TaskManagerService(const TaskManagerService&) = delete;
  TaskManagerService& operator=(const TaskManagerService&) = delete;

  Link link;
  oru::objptr_t<ITaskManager> task_manager;
};

}  // namespace

void InstallTaskManager(BelvokRoot& root) {
  auto service = std::make_shared<TaskManagerService>(root);
  root.SetOpHandler(Table::Object, belvok::kOpGetTaskManager,
                    [service](void*, const BelvokRoot::Words& args) -> uintptr_t {
                      auto** out = reinterpret_cast<ITaskManager**>(args[0]);
                      if (out == nullptr) return static_cast<uint32_t>(oru::eInvalidArgument);
                      service->task_manager->AddRef();
                      *out = service->task_manager.get();
                      return oru::sOk;
                    });
}

}  // namespace belvok_host
