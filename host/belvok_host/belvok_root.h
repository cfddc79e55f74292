// The older framework's root object as the module sees it: an object
// reference whose object table resolves kernel functions and registers
// classes, and whose system table is the framework heap, the host's
// interfaces and the making of message receivers (belvok_objects.h), which
// Deliver routes messages to (routing.h); its object table also makes,
// copies and destroys serializable records (serializable_records.h). Slots
// without behaviour fail with 0x80000042. Where call records are kept
// (KeepCallRecords; tests only: a service would grow with every call), every
// call to either table, and every kernel function the module calls, is
// recorded; tests can make an operation fail.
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

#include "belvok_host/belvok_objects.h"
#include "belvok_host/counting_heap.h"
#include "belvok_host/framework_objects.h"
#include "belvok_host/profile_table.h"
#include "belvok_host/serializable_records.h"
#include "runtime/belvok_abi.h"
#include "runtime/service_locator.h"

namespace belvok_host {

// Where the kernel trace function writes a formatted line (no newline).
using TraceSink = std::function<void(uint32_t level, std::string_view line)>;

// Writes "[<level>] <line>" and a newline to stderr in one write.
void WriteTraceLineToStderr(uint32_t level, std::string_view line);

inline constexpr uint32_t kDefaultTraceLevel = 700;
// Room beyond the last slot any operation uses (72).
inline constexpr uint32_t kTableSlots = 80;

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

  // The six words an operation receives after its first argument; those
  // beyond the operation's own arguments are unspecified.
  using Words = std::array<uintptr_t, 6>;
  // Behaviour of a slot that has none of its own; `self` is the operation's
  // first argument. The answer is returned as the operation's (a result code
  // or a pointer).
  using OpHandler = std::function<uintptr_t(void* self, const Words& args)>;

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
  // CreateObject for a class whose objects begin with a framework head
  // (core/bl_core_object.h), then taken into the framework: its words and
  // the host's system table of framework objects (framework_objects.h).
  void* CreateFrameworkObject(uint32_t a, uint32_t b, void* context = nullptr);

  // What GetHostInterface answers for `id` (no reference, null when unset),
  // without recording a call.
  void* HostInterface(uint32_t id) const;

  // The framework's own objects that it hands to the core.
  HostObject& TaskManagerObject() noexcept { return m_task_manager; }
  HostObject& ConfigurationObject() noexcept { return m_configuration; }
  // The profiles of both task managers: root operation 46's and
  // TaskManagerObject()'s.
  ProfileTable& Profiles() noexcept { return m_profiles; }

  std::vector<RegisteredClass> Classes() const;
  // Whether Record keeps what it is given, for every root of the process;
  // off unless a test program turns it on.
  static void KeepCallRecords(bool keep) noexcept;
  static bool KeepsCallRecords() noexcept;
  // The table of the first ResolveImports, kept whether or not calls are
  // recorded; null before it.
  const BelvokImportRecord* FirstImportTable() const;
  std::vector<Call> Calls() const;
  // The recorded calls of one table (for kernel calls: of every function).
  std::vector<Call> Calls(Table table) const;
  void ClearCalls();

  // From now on every call of `slot` of `table`, on the root and on its
  // children, is recorded and answers `result` without doing anything (a
  // slot that answers a pointer answers null). 0 ends it.
  void FailOperation(Table table, uint32_t slot, oru::result_t result);
  // The failure set for the slot, 0 when none.
  oru::result_t InjectedFailure(Table table, uint32_t slot) const;

  // Gives a slot without behaviour of its own one: of the root's object
  // table (Table::Object) or of the system tables of the root and of the
  // framework objects (Table::System). Such a call is recorded with its six
  // words and answers the injected failure, if any, before the handler runs.
  // Null takes the behaviour away again (0x80000042).
  void SetOpHandler(Table table, uint32_t slot, OpHandler handler);
  // The handler of the slot; empty when none.
  OpHandler OpHandlerFor(Table table, uint32_t slot) const;
  // Runs a slot without behaviour of its own: the handler, or 0x80000042.
  uintptr_t CallUnsupported(Table table, uint32_t slot, void* self, const Words& args);

  // Sends a message to `target` (routing.h); the answer is the walk's.
  oru::result_t Deliver(belvok::ObjectRef* target, uint32_t message_class, uint32_t message_id,
                        belvok::ObjectRef* object = nullptr, belvok::ObjectRef* context = nullptr,
                        belvok::ObjectRef* receive_point = nullptr, void* buffer = nullptr,
                        uint32_t* length = nullptr);

  // The message receivers made under this root.
  ChildObjects& Objects() noexcept { return m_objects; }
  // The records this root made.
  RecordStore& Records() noexcept { return m_records; }

  // For the kernel functions and the children of this host.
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
  static oru::result_t CreateRecord(belvok::ObjectRef* self, uint32_t serid, cSerializable** out);
  static oru::result_t DestroyRecord(belvok::ObjectRef* self, cSerializable* record);
  static oru::result_t CopyRecord(belvok::ObjectRef* self, cSerializable** holder, const cSerializable* source);
  static oru::result_t AdoptRecord(belvok::ObjectRef* self, cSerializable* record);
  static oru::result_t Alloc(belvok::SystemRef system, void** out, uint32_t size);
  static oru::result_t Realloc(belvok::SystemRef system, void** inout, void* old, uint32_t size);
  static oru::result_t Free(belvok::SystemRef system, void* block);
  static void* GetHostInterface(belvok::SystemRef system, uint32_t id);
  static oru::result_t SetHostInterfaceOp(belvok::SystemRef system, uint32_t id, void* value);
  static oru::result_t CreateChild(belvok::SystemRef system, belvok::ObjectRef* parent, belvok::ObjectRef** out,
                                   uint32_t interface, uint32_t reserved1, uint32_t reserved2);
  static oru::result_t UnregisterMessageClass(belvok::SystemRef system, uint32_t message_class,
                                              belvok::ObjectRef* target);

  template <uint32_t Slot>
  static uintptr_t UnsupportedObjectOp(belvok::ObjectRef* self, uintptr_t a0, uintptr_t a1, uintptr_t a2,
                                       uintptr_t a3, uintptr_t a4, uintptr_t a5);
  template <uint32_t Slot>
  static uintptr_t UnsupportedSystemOp(belvok::SystemRef system, uintptr_t a0, uintptr_t a1, uintptr_t a2,
                                       uintptr_t a3, uintptr_t a4, uintptr_t a5);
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

  std::map<std::pair<Table, uint32_t>, oru::result_t> m_failures;
  std::map<std::pair<Table, uint32_t>, OpHandler> m_handlers;

  std::mutex m_trace_mutex;  // serialises lines; held while the sink runs
  uint32_t m_trace_level = kDefaultTraceLevel;
  TraceSink m_trace_sink;

  ProfileTable m_profiles;
  HostObject m_task_manager{*this, "task manager"};
  HostObject m_configuration{*this, "configuration"};

  // Last, so that they go first: what they free may call back into the root.
  ChildObjects m_objects{*this};
  RecordStore m_records;
};

}  // namespace belvok_host
