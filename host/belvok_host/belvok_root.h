// The older framework's root object as the module sees it: an object
// reference whose object table resolves kernel functions and registers
// classes, and whose system table is the framework heap and the host's
// interfaces. Slots without behaviour fail with 0x80000042. Every call to
// either table, and every kernel function the module calls, is recorded.
//
// The kernel functions reach their host through BelvokRoot::Current(): the
// root constructed last and still alive. One root per process is the rule;
// tests make one per test. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "belvok_host/counting_heap.h"
#include "runtime/belvok_abi.h"
#include "runtime/service_locator.h"

namespace belvok_host {

// Where the kernel trace function writes a formatted line (no newline).
using TraceSink = std::function<void(uint32_t level, std::string_view line)>;

// Writes "[<level>] <line>" and a newline to stderr in one write.
void WriteTraceLineToStderr(uint32_t level, std::string_view line);

inline constexpr uint32_t kDefaultTraceLevel = 700;
inline constexpr uint32_t kTableSlots = 64;

class BelvokRoot {
 public:
  enum class Table { Object, System, Kernel };

  // One recorded call. For the tables `op` is the slot and `self` the first
  // argument; `args` are the remaining arguments as words (kernel calls
  // record none but the trace function's object and level). For kernel
  // functions `op` is the function id and `module` its module.
  struct Call {
    Table table;
    uint32_t op;
    uint32_t module = 0;
    const void* self = nullptr;
    std::vector<uintptr_t> args;
  };

  struct RegisteredClass {
    uint32_t a;
    uint32_t b;
    uint32_t c;
    uint32_t d;
    belvok::ClassCreator creator;
  };

  // Becomes Current(). The trace output starts as stderr at level 700.
  BelvokRoot();
  ~BelvokRoot();
  BelvokRoot(const BelvokRoot&) = delete;
  BelvokRoot& operator=(const BelvokRoot&) = delete;

  static BelvokRoot* Current() noexcept;

  // The reference handed to the module (plug-in message 100 and creators).
  belvok::ObjectRef* Object() noexcept { return &m_ref.ref; }
  belvok::SystemRef System() noexcept { return belvok::SystemOf(&m_ref.ref); }

  CountingHeap& Heap() noexcept { return m_heap; }

  // What GetHostInterface answers for 0x20C000E7; not owned, no reference.
  void SetHostLocator(oru::IServiceLocator* locator);
  // Any host interface by id (null removes it); not owned.
  void SetHostInterface(uint32_t id, void* interface);

  // Lines of the kernel trace function at `max_level` or below go to `sink`;
  // a null sink drops them.
  void SetTraceOutput(uint32_t max_level, TraceSink sink);

  // Replaces the function of a pair (null makes it unresolvable).
  void SetKernelFunction(belvok::KernelId id, belvok::Operation function);
  belvok::Operation KernelFunction(belvok::KernelId id) const;

  // Makes an object of a registered class: creator(context, Object(), a);
  // null when (a, b) is not registered or the creator gives none.
  void* CreateObject(uint32_t a, uint32_t b, void* context = nullptr);

  std::vector<RegisteredClass> Classes() const;
  std::vector<Call> Calls() const;
  // The recorded calls of one table (for kernel calls: of every function).
  std::vector<Call> Calls(Table table) const;
  void ClearCalls();

  // For the kernel functions of this host.
  void Record(Call call);
  void EmitTrace(uint32_t level, std::string_view line);

 private:
  struct RootRef {
    belvok::ObjectRef ref;
    BelvokRoot* owner;
  };
  static_assert(std::is_standard_layout_v<RootRef>);

  static BelvokRoot* FromObject(belvok::ObjectRef* self) noexcept;
  static BelvokRoot* FromSystem(belvok::SystemRef system) noexcept;

  static oru::result_t ResolveImports(belvok::ObjectRef* self, void* reserved, BelvokImportRecord* table,
                                      uint32_t module_number);
  static oru::result_t ResolveFunction(belvok::ObjectRef* self, void** target, uint32_t module,
                                       uint32_t function, uint32_t mode);
  static oru::result_t RegisterClass(belvok::ObjectRef* self, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                     belvok::ClassCreator creator);
  static oru::result_t Alloc(belvok::SystemRef system, void** out, uint32_t size);
  static oru::result_t Realloc(belvok::SystemRef system, void** inout, void* old, uint32_t size);
  static oru::result_t Free(belvok::SystemRef system, void* block);
  static void* GetHostInterface(belvok::SystemRef system, uint32_t id);

  template <uint32_t Slot>
  static oru::result_t UnsupportedObjectOp(belvok::ObjectRef* self);
  template <uint32_t Slot>
  static oru::result_t UnsupportedSystemOp(belvok::SystemRef system);
  template <size_t... Slots>
  static std::array<belvok::Operation, kTableSlots> MakeObjectTable(std::index_sequence<Slots...>);
  template <size_t... Slots>
  static std::array<belvok::Operation, kTableSlots> MakeSystemTable(std::index_sequence<Slots...>);
  static const std::array<belvok::Operation, kTableSlots>& ObjectTable();
  static const std::array<belvok::Operation, kTableSlots>& SystemTable();

  static uint64_t Key(belvok::KernelId id) noexcept { return (uint64_t{id.module} << 32) | id.function; }

  RootRef m_ref;
  CountingHeap m_heap;

  mutable std::mutex m_mutex;
  std::map<uint64_t, belvok::Operation> m_kernel;
  std::map<uint32_t, void*> m_host_interfaces;
  std::vector<RegisteredClass> m_classes;
  std::vector<Call> m_calls;

  std::mutex m_trace_mutex;  // serialises lines; held while the sink runs
  uint32_t m_trace_level = kDefaultTraceLevel;
  TraceSink m_trace_sink;
};

}  // namespace belvok_host
