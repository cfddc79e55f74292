// A scripted double of any neighbouring logic: a logic of a chosen class id
// that implements chosen interface ids, each with a chosen slot count,
// without an implementation of those interfaces. Slots 0 to 2 of every
// interface are the logic's AddRef, Release and QueryInterface; every
// further slot records the call (class id, interface id, slot and the first
// five argument words after the object) and answers a word: 0, a fixed
// answer, or what a handler returns. A handler runs inside the call, so it
// may read what the arguments point to (copying what the test needs into the
// call's `text`) and write out-arguments.
//
// Each part's table carries run-time type information naming the given
// interface type as its base, so the sanitizer's checks of virtual calls and
// casts see an object of that interface.
//
// How the caller's arguments arrive: each is one register word of the
// platform's calling convention, so pointers and integers read back exactly
// (bool and 8/16-bit values: mask the low bits); floating-point and stacked
// arguments (a sixth and later) are not seen. Results are read by the caller
// at its own width (bool from the low byte).
//
// Doubles are made by the container through CreateScriptedLogic<Clsid>
// (their interfaces set beforehand with SetScriptedLogic) or directly with
// ScriptedLogic::Create. Calls of all doubles go into one journal. Not part
// of the module object count; deleted at their last Release. Thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/framework/logic_context.h"
#include "core/framework/logic_registration.h"
#include "core/public/logic_interface.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace product_platform::test {

struct ScriptedCall {
  oru::clsid_t clsid;
  oru::iid_t iid;
  uint32_t slot;
  std::array<uintptr_t, 5> args;
  std::string text;  // what a handler chose to keep of the arguments
};

// Runs inside the call; its answer is the call's result word.
using ScriptedHandler = std::function<uintptr_t(ScriptedCall& call)>;

struct ScriptedInterface {
  oru::iid_t iid;
  uint32_t slots;  // the table's size, slots 0 to 2 included (at most 64)
  // The interface's C++ type when the test has its declaration: the part then
  // passes the sanitizer's dynamic-type checks of calls made through it. Null:
  // the part is only an oru::IObject to those checks.
  const std::type_info* type = nullptr;
};

// The entry of a declared interface.
template <class I>
ScriptedInterface Scripted(uint32_t slots) {
  return ScriptedInterface{I::iid, slots, &typeid(I)};
}

struct ScriptedSpec {
  std::vector<ScriptedInterface> interfaces;
  std::map<std::pair<oru::iid_t, uint32_t>, ScriptedHandler> handlers = {};

  // A fixed answer for one slot.
  ScriptedSpec& Answer(oru::iid_t iid, uint32_t slot, uintptr_t word);
  ScriptedSpec& Handle(oru::iid_t iid, uint32_t slot, ScriptedHandler handler);
};

class ScriptedJournal {
 public:
  static void Add(ScriptedCall call);
  static std::vector<ScriptedCall> Calls();
  // The calls of one class id (and interface id, when not 0).
  static std::vector<ScriptedCall> Calls(oru::clsid_t clsid, oru::iid_t iid = 0);
  static void Clear();
};

class ScriptedLogic final : public oru::UncountedObjectImpl<ILogic> {
 public:
  static constexpr uint32_t kMaxSlots = 64;

  static oru::objptr_t<ScriptedLogic> Create(oru::clsid_t clsid, LogicContext* context, ScriptedSpec spec);

  // The logic's own ids, then its interfaces (each adds a reference).
  oru::result_t QueryInterface(oru::iid_t iid, void** out) override;
  void AcquireDependencies() override;
  void OnStop() override;

  // The interface part of `iid` (borrowed), null when the logic has none.
  oru::IObject* Interface(oru::iid_t iid) const noexcept;
  oru::clsid_t clsid() const noexcept { return m_clsid; }
  uint32_t AcquireCount() const noexcept { return m_acquired; }
  uint32_t StopCount() const noexcept { return m_stopped; }
  using oru::UncountedObjectImpl<ILogic>::RefCount;

  // What an interface part's slot calls.
  uintptr_t OnCall(oru::iid_t iid, uint32_t slot, const std::array<uintptr_t, 5>& args);

  struct Part;

 private:
  ScriptedLogic(oru::clsid_t clsid, LogicContext* context, ScriptedSpec spec);
  ~ScriptedLogic() override;

  oru::clsid_t m_clsid;
  LogicContext* m_context;  // counted
  ScriptedSpec m_spec;
  std::vector<std::unique_ptr<Part>> m_parts;
  std::atomic<uint32_t> m_acquired{0};
  std::atomic<uint32_t> m_stopped{0};
};

// The interfaces a class's doubles get when the container makes them.
void SetScriptedLogic(oru::clsid_t clsid, ScriptedSpec spec);
void ClearScriptedLogics();
// The doubles of a class made so far and still alive (borrowed).
std::vector<ScriptedLogic*> LiveScriptedLogics(oru::clsid_t clsid);

ILogic** CreateScriptedLogicOf(oru::clsid_t clsid, ILogic** out, LogicContext* context);

template <oru::clsid_t Clsid>
ILogic** CreateScriptedLogic(ILogic** out, LogicContext* context) {
  return CreateScriptedLogicOf(Clsid, out, context);
}

}  // namespace product_platform::test
