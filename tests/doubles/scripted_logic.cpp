/*
 * Builds objects that pass for a chosen interface by assembling their virtual tables at run time.
 * A virtual call goes through a part's table to a thunk: the first three slots forward to the
 * owner's AddRef, Release and QueryInterface, the others to OnCall, which runs the handler and
 * journals the call. For doubles made through CreateScriptedLogicOf, the spec must be set
 * beforehand, since each double takes its own copy. Journal, specs and live list are process-wide
 * and carry over from one test to the next; the journal has its own mutex, the other two share
 * one.
 */
#include "doubles/scripted_logic.h"

#include <cxxabi.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace product_platform::test {

namespace {

using Word = uintptr_t;
using AnyFunction = void (*)();

const void* AsWord(AnyFunction function) { return reinterpret_cast<const void*>(function); }

// Function-local statics are built on first use, so these are ready even for a double made during
// static initialization.
std::mutex& JournalMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<ScriptedCall>& JournalCalls() {
  static std::vector<ScriptedCall> calls;
  return calls;
}

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<oru::clsid_t, ScriptedSpec>& Specs() {
  static std::map<oru::clsid_t, ScriptedSpec> specs;
  return specs;
}
std::vector<ScriptedLogic*>& Live() {
  static std::vector<ScriptedLogic*> live;
  return live;
}

}  // namespace

// Laid out as an interface object: the table pointer first. The table is
// preceded, as the platform's tables are, by the offset to the object's top
// (0) and the type information.
struct ScriptedLogic::Part {
  // Must stay the first member: a caller holding the part as an interface pointer loads this word
  // as its virtual table pointer.
  const void* const* table;
  ScriptedLogic* owner;
  oru::iid_t iid;
  // Offset to top at 0, type information at 1, slot n at n + 2. The table pointer points into this
  // buffer, so it must not grow once that is set.
  std::vector<const void*> words;
  std::unique_ptr<abi::__si_class_type_info> type;
};

namespace {

using Part = ScriptedLogic::Part;

// The thunks are plain functions that take the object as first parameter, relying on the calling
// convention to pass it there just as it does for a member function.
Word AddRefThunk(Part* part) { return part->owner->AddRef(); }
Word ReleaseThunk(Part* part) { return part->owner->Release(); }
Word QueryInterfaceThunk(Part* part, Word iid, Word out) {
  // Going through uint32_t keeps a negative result from being sign-extended into the upper half of
  // a 64-bit word.
  return static_cast<uint32_t>(part->owner->QueryInterface(static_cast<oru::iid_t>(iid), reinterpret_cast<void**>(out)));
}

// A call does not carry its slot number, so each slot needs a function of its own with the number
// built in. Words beyond the arguments the caller really passed hold leftover register contents.
template <uint32_t Slot>
Word SlotThunk(Part* part, Word a1, Word a2, Word a3, Word a4, Word a5) {
  return part->owner->OnCall(part->iid, Slot, {a1, a2, a3, a4, a5});
}

template <uint32_t... Slots>
constexpr std::array<AnyFunction, sizeof...(Slots)> MakeThunks(std::integer_sequence<uint32_t, Slots...>) {
  return {reinterpret_cast<AnyFunction>(&SlotThunk<Slots>)...};
}

const std::array<AnyFunction, ScriptedLogic::kMaxSlots>& Thunks() {
  static const auto thunks = MakeThunks(std::make_integer_sequence<uint32_t, ScriptedLogic::kMaxSlots>());
  return thunks;
}

}  // namespace

// Slots 0 to 2 never reach OnCall, so an answer or handler for them has no effect. A later entry
// for the same interface and slot replaces the earlier one.
ScriptedSpec& ScriptedSpec::Answer(oru::iid_t iid, uint32_t slot, uintptr_t word) {
  handlers[{iid, slot}] = [word](ScriptedCall&) { return word; };
  return *this;
}

ScriptedSpec& ScriptedSpec::Handle(oru::iid_t iid, uint32_t slot, ScriptedHandler handler) {
  handlers[{iid, slot}] = std::move(handler);
  return *this;
}

void ScriptedJournal::Add(ScriptedCall call) {
  std::lock_guard lock(JournalMutex());
  JournalCalls().push_back(std::move(call));
}

std::vector<ScriptedCall> ScriptedJournal::Calls() {
  std::lock_guard lock(JournalMutex());
  return JournalCalls();
}

std::vector<ScriptedCall> ScriptedJournal::Calls(oru::clsid_t clsid, oru::iid_t iid) {
  std::lock_guard lock(JournalMutex());
  std::vector<ScriptedCall> calls;
  for (const ScriptedCall& call : JournalCalls()) {
    if (call.clsid == clsid && (iid == 0 || call.iid == iid)) calls.push_back(call);
  }
  return calls;
}

void ScriptedJournal::Clear() {
  std::lock_guard lock(JournalMutex());
  JournalCalls().clear();
}

oru::objptr_t<ScriptedLogic> ScriptedLogic::Create(oru::clsid_t clsid, LogicContext* context, ScriptedSpec spec) {
  return oru::objptr_t<ScriptedLogic>(new ScriptedLogic(clsid, context, std::move(spec)));
}

ScriptedLogic::ScriptedLogic(oru::clsid_t clsid, LogicContext* context, ScriptedSpec spec)
    : m_clsid(clsid), m_context(context), m_spec(std::move(spec)) {
  for (const ScriptedInterface& entry : m_spec.interfaces) {
    // Thrown before the context is referenced and the double is listed, so a failed construction
    // leaves nothing to undo. 3 and 64 are accepted, 2 and 65 are not.
    if (entry.slots < 3 || entry.slots > kMaxSlots) throw std::invalid_argument("slot count out of range");
    auto part = std::make_unique<Part>();
    part->owner = this;
    part->iid = entry.iid;
    const std::type_info& base = entry.type != nullptr ? *entry.type : typeid(oru::IObject);
    part->type = std::make_unique<abi::__si_class_type_info>("N16product_platform4test18ScriptedLogicPartE",
                                                            static_cast<const abi::__class_type_info*>(&base));
    part->words.push_back(nullptr);  // offset to top
    part->words.push_back(static_cast<const std::type_info*>(part->type.get()));
    part->words.push_back(AsWord(reinterpret_cast<AnyFunction>(&AddRefThunk)));
    part->words.push_back(AsWord(reinterpret_cast<AnyFunction>(&ReleaseThunk)));
    part->words.push_back(AsWord(reinterpret_cast<AnyFunction>(&QueryInterfaceThunk)));
    // With 5 slots this adds thunks 3 and 4, making 7 words in all.
    for (uint32_t slot = 3; slot < entry.slots; ++slot) part->words.push_back(AsWord(Thunks()[slot]));
    // Set after the last push_back, which could have moved the buffer. Skipping two words makes
    // table[0] the AddRef slot.
    part->table = part->words.data() + 2;
    m_parts.push_back(std::move(part));
  }
  if (m_context != nullptr) m_context->AddRef();
  // Listed last, so LiveScriptedLogics does not hand out a double whose parts are still being
  // built.
  std::lock_guard lock(RegistryMutex());
  Live().push_back(this);
}

ScriptedLogic::~ScriptedLogic() {
  {
    // The lock ends before the context is released: should that destroy another double, its
    // destructor needs this same mutex.
    std::lock_guard lock(RegistryMutex());
    auto& live = Live();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
  }
  if (m_context != nullptr) m_context->Release();
}

oru::result_t ScriptedLogic::QueryInterface(oru::iid_t iid, void** out) {
  if (out == nullptr) return static_cast<oru::result_t>(0x80000046);
  // Id 0 and the logic's own id go to the base even if a part claims them.
  if (iid != 0 && iid != ILogic::iid) {
    for (const auto& part : m_parts) {
      if (part->iid == iid) {
        // Parts have no count of their own; a Release through the part comes back to this object.
        AddRef();
        *out = part.get();
        return 0;
      }
    }
  }
  return oru::UncountedObjectImpl<ILogic>::QueryInterface(iid, out);
}

void ScriptedLogic::AcquireDependencies() { ++m_acquired; }
void ScriptedLogic::OnStop() { ++m_stopped; }

oru::IObject* ScriptedLogic::Interface(oru::iid_t iid) const noexcept {
  for (const auto& part : m_parts) {
    if (part->iid == iid) return reinterpret_cast<oru::IObject*>(part.get());
  }
  return nullptr;
}

uintptr_t ScriptedLogic::OnCall(oru::iid_t iid, uint32_t slot, const std::array<uintptr_t, 5>& args) {
  ScriptedCall call{m_clsid, iid, slot, args, {}};
  uintptr_t answer = 0;
  // The handler runs with no lock held, so it may call other doubles; those calls then stand
  // before this one in the journal. Adding the call afterwards keeps the text the handler wrote.
  if (const auto it = m_spec.handlers.find({iid, slot}); it != m_spec.handlers.end()) answer = it->second(call);
  ScriptedJournal::Add(std::move(call));
  return answer;
}

void SetScriptedLogic(oru::clsid_t clsid, ScriptedSpec spec) {
  std::lock_guard lock(RegistryMutex());
  Specs()[clsid] = std::move(spec);
}

void ClearScriptedLogics() {
  std::lock_guard lock(RegistryMutex());
  // Doubles already made keep their own copy of the spec.
  Specs().clear();
}

std::vector<ScriptedLogic*> LiveScriptedLogics(oru::clsid_t clsid) {
  std::lock_guard lock(RegistryMutex());
  std::vector<ScriptedLogic*> found;
  for (ScriptedLogic* logic : Live()) {
    if (logic->clsid() == clsid) found.push_back(logic);
  }
  return found;
}

ILogic** CreateScriptedLogicOf(oru::clsid_t clsid, ILogic** out, LogicContext* context) {
  ScriptedSpec spec;
  {
    // The lock must end before Create, whose constructor takes the same mutex. A class id without
    // a spec gets a double with no interface parts.
    std::lock_guard lock(RegistryMutex());
    if (const auto it = Specs().find(clsid); it != Specs().end()) spec = it->second;
  }
  *out = ScriptedLogic::Create(clsid, context, std::move(spec)).detach();
  return out;
}

}  // namespace product_platform::test
