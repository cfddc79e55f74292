#include "belvok_host/framework_scheduler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "belvok_host/belvok_root.h"
#include "belvok_host/kernel_functions.h"
#include "core/public/scheduler_record.h"
#include "oru_host/framework/environment.h"
#include "runtime/belvok_result.h"
#include "runtime/belvok_text.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/registry/registry.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace belvok_host {

namespace {

using belvok::ObjectRef;
using belvok::SystemRef;
using bv_oru::ScheduleParams;
using bv_oru::ScheduleRecord;
using oru::result_t;
using Table = BelvokRoot::Table;

constexpr uint64_t kNever = UINT64_MAX;
constexpr uint64_t kUnitsPerSecond = 100'000'000;  // framework date-time: 10 ns
constexpr uint64_t kFrameworkMinute = 60 * kUnitsPerSecond;
constexpr win32::DWORD kLongestWaitMs = 60'000;

uintptr_t Word(const void* pointer) noexcept { return reinterpret_cast<uintptr_t>(pointer); }

template <class Fn>
belvok::Operation AsOperation(Fn function) noexcept {
  return reinterpret_cast<belvok::Operation>(function);
}

std::u16string TextOf(const cStringObj* string) {
  if (string == nullptr || string->data == nullptr) return {};
  return std::u16string(string->data, string->length);
}

// Writes `text` into a string of the module through the framework's own
// string assignment (the root heap).
result_t AssignText(cStringObj& string, const std::u16string& text) {
  return KernelAssignString(&string, 0, belvok::kToEnd, text.c_str(), 0, belvok::kCodePageUtf16);
}

// The framework's local date-time now; 0 when the zone cannot say.
uint64_t LocalNow() {
  win32::FILETIME utc{};
  win32::GetSystemTimeAsFileTime(&utc);
  win32::FILETIME local{};
  if (!win32::FileTimeToLocalFileTime(&utc, &local)) return 0;
  return bv_oru::ToBelvokDateTime(win32::FileTimeToUint64(local));
}

// The period of a stored record in framework units; 0 when it runs once.
uint64_t PeriodOf(const ScheduleRecord& record) {
  uint64_t seconds = record.PeriodSeconds();
  if (seconds == 0) seconds = uint64_t{record.repeat_minutes} * 60;
  return seconds > kNever / kUnitsPerSecond ? kNever : seconds * kUnitsPerSecond;
}

// ---- what a persistent schedule keeps in the registry ----
//
// One REG_BINARY value per schedule, named "<class id>-<id>" in eight
// upper-case hex digits each: a format word, the class id and id, every
// word of the record in its order, the name, then the parameter block (a
// flag, its three words, its text). Texts are a character count and UTF-16
// characters. Numbers are little-endian.

constexpr uint32_t kEntryFormat = 0x31484353;  // "SCH1"
// No schedule comes near it; anything longer is not one of ours.
constexpr size_t kLongestEntry = 64 * 1024;
constexpr size_t kLongestValueName = 64;

std::u16string EntryName(uint32_t class_id, uint32_t id) {
  char text[32];
  std::snprintf(text, sizeof text, "%08X-%08X", class_id, id);
  return std::u16string(text, text + std::strlen(text));
}

// For traces: the name as ASCII, anything else as '?'.
std::string Printable(const std::u16string& text) {
  std::string out;
  for (const char16_t c : text) out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  return out;
}

bool SameNameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Every word of the record that CopyWords copies, in their order.
template <class Record, class Fn>
void ForEachWord(Record& record, Fn&& fn) {
  fn(record.schedule_class_id);
  fn(record.schedule_id);
  fn(record.start_time);
  fn(record.bound_time);
  fn(record.next_run_time);
  fn(record.word10);
  fn(record.enabled);
  fn(record.period_word12);
  fn(record.period_word13);
  fn(record.period_word14);
  fn(record.period_days);
  fn(record.period_hours);
  fn(record.period_minutes);
  fn(record.period_seconds);
  fn(record.start_delay_minutes);
  for (auto& word : record.words20_26) fn(word);
  fn(record.run_after_start_delay);
  for (auto& word : record.words28_31) fn(word);
  for (auto& word : record.words32_40) fn(word);
  fn(record.repeat_minutes);
  fn(record.word42);
  fn(record.run_if_missed);
  fn(record.persistent);
  fn(record.word48);
  fn(record.word49);
  fn(record.word50);
}

class EntryWriter {
 public:
  template <class Word>
  void Put(Word word) {
    for (size_t i = 0; i < sizeof word; ++i) m_bytes.push_back(static_cast<win32::BYTE>(word >> (8 * i)));
  }
  void PutText(const std::u16string& text) {
    Put(static_cast<uint32_t>(text.size()));
    for (const char16_t c : text) Put(static_cast<uint16_t>(c));
  }
  const std::vector<win32::BYTE>& bytes() const noexcept { return m_bytes; }

 private:
  std::vector<win32::BYTE> m_bytes;
};

// Reads what EntryWriter wrote; any shortfall makes it fail for good.
class EntryReader {
 public:
  explicit EntryReader(const std::vector<win32::BYTE>& bytes) noexcept : m_bytes(bytes) {}

  template <class Word>
  bool Get(Word& word) noexcept {
    if (!m_ok || m_bytes.size() - m_at < sizeof word) return m_ok = false;
    Word value = 0;
    for (size_t i = 0; i < sizeof word; ++i) value |= static_cast<Word>(Word{m_bytes[m_at + i]} << (8 * i));
    m_at += sizeof word;
    word = value;
    return true;
  }
  bool GetText(std::u16string& text) {
    uint32_t length = 0;
    if (!Get(length) || (m_bytes.size() - m_at) / 2 < length) return m_ok = false;
    text.resize(length);
    for (char16_t& c : text) {
      uint16_t unit = 0;
      Get(unit);
      c = static_cast<char16_t>(unit);
    }
    return m_ok;
  }
  bool AtEnd() const noexcept { return m_ok && m_at == m_bytes.size(); }

 private:
  const std::vector<win32::BYTE>& m_bytes;
  size_t m_at = 0;
  bool m_ok = true;
};

// The framework's code for a failed registry call.
result_t RegistryFailure(win32::LSTATUS status) noexcept {
  return bv_oru::OruResultToBelvokError(oru::windows::ResultFromWin32Error(static_cast<uint32_t>(status)));
}

}  // namespace

std::u16string SchedulerRegistryKey() {
  // The product's key is the one that holds its environment key.
  std::u16string key = oru_host::EnvironmentOptions().environment_key;
  const size_t last = key.rfind(u'\\');
  if (last != std::u16string::npos) key.resize(last);
  return key + u"\\Scheduler";
}

class FrameworkScheduler : public std::enable_shared_from_this<FrameworkScheduler> {
 public:
  explicit FrameworkScheduler(BelvokRoot& root) : m_root(root) {
    m_ref.ref.object_table = ObjectTable();
    m_ref.ref.system_table = SystemTable();
    m_ref.owner = this;
  }
  ~FrameworkScheduler() {
    // A clock no longer installed may be gone already; its hook finds this
    // scheduler gone and does nothing.
    if (m_manual_clock != nullptr && &win32::GetClock() == m_manual_clock) m_manual_clock->RemoveAdvanceHook(m_hook_id);
    {
      std::lock_guard lock(m_channel->mutex);
      m_stopping = true;
      ++m_generation;
    }
    m_channel->cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }
  FrameworkScheduler(const FrameworkScheduler&) = delete;
  FrameworkScheduler& operator=(const FrameworkScheduler&) = delete;

  ObjectRef* Ref() noexcept { return &m_ref.ref; }

  // Configuration-object operation 22.
  uintptr_t HandOut(const HostObject::Words& args) {
    const char* name = reinterpret_cast<const char*>(args[2]);
    auto** out = reinterpret_cast<ObjectRef**>(args[3]);
    if (out == nullptr) return static_cast<uint32_t>(oru::eInvalidArgument);
    *out = nullptr;
    if (name == nullptr || std::strcmp(name, belvok::kSchedulerServiceName) != 0) {
      return static_cast<uint32_t>(belvok::kScheduleNotFound);
    }
    {
      // A load or start that throws is tried again by the next hand-out.
      std::lock_guard first_use(m_first_use_mutex);
      if (!m_load_done) {
        Load();
        m_load_done = true;
      }
      StartTiming();
    }
    {
      std::lock_guard lock(m_channel->mutex);
      ++m_outstanding;
    }
    *out = Ref();
    return oru::sOk;
  }
  // Configuration-object operation 23.
  uintptr_t TakeBack(const HostObject::Words& args) {
    if (reinterpret_cast<ObjectRef*>(args[1]) != Ref()) return static_cast<uint32_t>(oru::eInvalidArgument);
    std::lock_guard lock(m_channel->mutex);
    if (m_outstanding == 0) return static_cast<uint32_t>(oru::eInvalidArgument);
    --m_outstanding;
    return oru::sOk;
  }

  std::vector<ScheduleView> Schedules() const {
    std::lock_guard lock(m_channel->mutex);
    std::vector<ScheduleView> views;
    for (const auto& [key, stored] : m_schedules) {
      views.push_back({key.first, key.second, stored.record->next_run_time, stored.record->persistent != 0});
    }
    return views;
  }
  uint32_t Outstanding() const {
    std::lock_guard lock(m_channel->mutex);
    return m_outstanding;
  }
  uint32_t Frequency() const {
    std::lock_guard lock(m_channel->mutex);
    return m_frequency;
  }
  bool Enabled() const {
    std::lock_guard lock(m_channel->mutex);
    return m_enabled;
  }
  bool InternetAvailable() const {
    std::lock_guard lock(m_channel->mutex);
    return m_internet_available;
  }
  // Schedules held back for the Internet run once it is there, on this
  // thread.
  void SetInternetAvailable(bool available) {
    {
      std::lock_guard lock(m_channel->mutex);
      if (m_internet_available == available) return;
      m_internet_available = available;
      ++m_generation;
    }
    m_channel->cv.notify_all();
    if (available) RunDue();
  }

  // Sends the messages of the schedules due now, outside the lock.
  void RunDue() {
    const uint64_t now = LocalNow();
    std::vector<std::pair<uint32_t, uint32_t>> due;
    // Written before the messages go, so that a restart after one of them
    // does not run it again.
    std::vector<std::pair<Key, std::vector<win32::BYTE>>> moved;
    std::unique_lock store_lock(m_store_mutex);
    {
      std::lock_guard lock(m_channel->mutex);
      if (!m_enabled || now == 0) return;
      for (auto& [key, stored] : m_schedules) {
        ScheduleRecord& record = *stored.record;
        const uint64_t next = record.next_run_time;
        if (record.enabled == 0 || next == 0 || next == kNever || RunTime(record) > now || HeldBack(record)) continue;
        due.push_back(key);
        const uint64_t period = PeriodOf(record);
        if (period == 0 || period == kNever) {
          record.next_run_time = kNever;
        } else {
          const uint64_t steps = (now - next) / period + 1;
          record.next_run_time = steps > (kNever - next) / period ? kNever : next + steps * period;
        }
        if (record.persistent != 0) moved.emplace_back(key, Encode(stored));
      }
    }
    for (const auto& [key, bytes] : moved) {
      const win32::LSTATUS status = WriteEntry(key, bytes);
      if (status != 0) TraceEntry(key, "could not store the next run of", status);
    }
    store_lock.unlock();
    for (const auto& [class_id, id] : due) m_root.Deliver(m_root.Object(), class_id, id);
  }

 private:
  struct SchedulerRef {
    ObjectRef ref;
    FrameworkScheduler* owner;
  };
  static_assert(std::is_standard_layout_v<SchedulerRef>);

  struct Stored {
    std::unique_ptr<ScheduleRecord> record;  // its name string stays empty
    std::u16string name;
    bool has_params = false;
    std::u16string params_text;
    uint32_t params_words[3] = {};
  };
  using Key = std::pair<uint32_t, uint32_t>;

  static FrameworkScheduler* FromRef(ObjectRef* self) noexcept {
    return reinterpret_cast<SchedulerRef*>(self)->owner;
  }
  static FrameworkScheduler* FromSystem(SystemRef system) noexcept { return FromRef(belvok::ObjectOfSystem(system)); }

  // Records the call; the failure the root injects for the slot, else 0.
  result_t Called(Table table, uint32_t slot, const void* self, std::vector<uintptr_t> args) {
    m_root.Record({table, slot, 0, self, std::move(args)});
    return m_root.InjectedFailure(table, slot);
  }

  static const ScheduleRecord* AsRecord(const cSerializable* record) noexcept {
    return record != nullptr && record->IsBasedOn(ScheduleRecord::eIID) ? static_cast<const ScheduleRecord*>(record)
                                                                           : nullptr;
  }

  // ---- object table ----

  result_t Store(uint32_t class_id, uint32_t id, const cSerializable* record, const cSerializable* params,
                 const cStringObj* name) {
    const ScheduleRecord* source = AsRecord(record);
    if (source == nullptr) return oru::eInvalidArgument;
    if (params != nullptr && !params->IsBasedOn(ScheduleParams::eIID)) return oru::eInvalidArgument;
    Stored stored;
    stored.record = std::make_unique<ScheduleRecord>();
    stored.record->CopyWords(*source);
    stored.record->schedule_class_id = class_id;
    stored.record->schedule_id = id;
    if (stored.record->next_run_time == 0) stored.record->next_run_time = stored.record->start_time;
    stored.name = name != nullptr ? TextOf(name) : TextOf(&source->name);
    if (params != nullptr) {
      const auto& block = static_cast<const ScheduleParams&>(*params);
      stored.has_params = true;
      stored.params_text = TextOf(&block.text);
      stored.params_words[0] = block.word5;
      stored.params_words[1] = block.word6;
      stored.params_words[2] = block.word7;
    }
    const Key key{class_id, id};
    std::lock_guard store_lock(m_store_mutex);
    bool replaces_persistent = false;
    bool loaded = false;
    {
      std::lock_guard lock(m_channel->mutex);
      const auto it = m_schedules.find(key);
      replaces_persistent = it != m_schedules.end() && it->second.record->persistent != 0;
      loaded = m_loaded;
    }
    // The registry first: a schedule it cannot keep is not set either.
    if (stored.record->persistent != 0) {
      if (const win32::LSTATUS status = WriteEntry(key, Encode(stored)); status != 0) {
        TraceEntry(key, "could not store", status);
        return RegistryFailure(status);
      }
    } else if (replaces_persistent || !loaded) {
      // Before the load the registry may hold one the memory does not know.
      const win32::LSTATUS status = DeleteEntry(key);
      if (status != 0 && status != win32::kRegErrorFileNotFound) {
        TraceEntry(key, "could not remove the stored", status);
        if (replaces_persistent) return RegistryFailure(status);
      }
    }
    {
      std::lock_guard lock(m_channel->mutex);
      m_schedules[key] = std::move(stored);
      ++m_generation;
    }
    m_channel->cv.notify_all();
    return oru::sOk;
  }

  // Copies a stored schedule into the module's record; under the lock.
  static result_t CopyOut(const Stored& stored, ScheduleRecord& record) {
    record.CopyWords(*stored.record);
    return AssignText(record.name, stored.name);
  }

  static result_t SetSchedule(ObjectRef* self, uint32_t class_id, uint32_t id, const cSerializable* record,
                              const cSerializable* params) {
    FrameworkScheduler* me = FromRef(self);
    const result_t failure =
        me->Called(Table::Object, belvok::kOpSetSchedule, self, {class_id, id, Word(record), Word(params)});
    if (failure != oru::sOk) return failure;
    return me->Store(class_id, id, record, params, nullptr);
  }

  static result_t SetScheduleEx(ObjectRef* self, uint32_t class_id, uint32_t id, const cSerializable* record,
                                uintptr_t reserved, const cStringObj* name) {
    FrameworkScheduler* me = FromRef(self);
    const result_t failure =
        me->Called(Table::Object, belvok::kOpSetScheduleEx, self, {class_id, id, Word(record), reserved, Word(name)});
    if (failure != oru::sOk) return failure;
    return me->Store(class_id, id, record, nullptr, name);
  }

  static result_t GetSchedule(ObjectRef* self, uint32_t class_id, uint32_t id, cSerializable* record,
                              cSerializable* params) {
    FrameworkScheduler* me = FromRef(self);
    const result_t failure =
        me->Called(Table::Object, belvok::kOpGetSchedule, self, {class_id, id, Word(record), Word(params)});
    if (failure != oru::sOk) return failure;
    if (record != nullptr && AsRecord(record) == nullptr) return oru::eInvalidArgument;
    if (params != nullptr && !params->IsBasedOn(ScheduleParams::eIID)) return oru::eInvalidArgument;
    std::lock_guard lock(me->m_channel->mutex);
    const auto it = me->m_schedules.find({class_id, id});
    if (it == me->m_schedules.end()) return belvok::kScheduleNotFound;
    const Stored& stored = it->second;
    if (params != nullptr && !stored.has_params) return belvok::kScheduleNotFound;
    result_t result = oru::sOk;
    if (record != nullptr) result = CopyOut(stored, static_cast<ScheduleRecord&>(*record));
    if (params != nullptr && oru::Succeeded(result)) {
      auto& block = static_cast<ScheduleParams&>(*params);
      block.word5 = stored.params_words[0];
      block.word6 = stored.params_words[1];
      block.word7 = stored.params_words[2];
      result = AssignText(block.text, stored.params_text);
    }
    return result;
  }

  static result_t RemoveSchedule(ObjectRef* self, uint32_t class_id, uint32_t id) {
    FrameworkScheduler* me = FromRef(self);
    const result_t failure = me->Called(Table::Object, belvok::kOpRemoveSchedule, self, {class_id, id});
    if (failure != oru::sOk) return failure;
    const Key key{class_id, id};
    std::lock_guard store_lock(me->m_store_mutex);
    bool persistent = false;
    {
      std::lock_guard lock(me->m_channel->mutex);
      const auto it = me->m_schedules.find(key);
      if (it == me->m_schedules.end()) return belvok::kScheduleNotFound;
      persistent = it->second.record->persistent != 0;
    }
    if (persistent) {
      // Kept while its stored copy stays, or it would come back at a restart.
      const win32::LSTATUS status = me->DeleteEntry(key);
      if (status != 0 && status != win32::kRegErrorFileNotFound) {
        me->TraceEntry(key, "could not remove the stored", status);
        return RegistryFailure(status);
      }
    }
    std::lock_guard lock(me->m_channel->mutex);
    me->m_schedules.erase(key);
    return oru::sOk;
  }

  static result_t NextSchedule(ObjectRef* self, uint32_t class_id, uint32_t id, cSerializable* record,
                               uintptr_t reserved) {
    FrameworkScheduler* me = FromRef(self);
    const result_t failure =
        me->Called(Table::Object, belvok::kOpNextSchedule, self, {class_id, id, Word(record), reserved});
    if (failure != oru::sOk) return failure;
    if (AsRecord(record) == nullptr) return oru::eInvalidArgument;
    std::lock_guard lock(me->m_channel->mutex);
    const auto it = me->m_schedules.upper_bound({class_id, id});
    if (it == me->m_schedules.end()) return belvok::kScheduleNotFound;
    return CopyOut(it->second, static_cast<ScheduleRecord&>(*record));
  }

  template <uint32_t Slot>
  static uintptr_t UnsupportedObjectOp(ObjectRef* self) {
    FromRef(self)->m_root.Record({Table::Object, Slot, 0, self, {}});
    return static_cast<uint32_t>(oru::eNotSupported);
  }

  // ---- system table ----

  static uint32_t GetUint32Property(SystemRef system, uint32_t property) {
    FrameworkScheduler* me = FromSystem(system);
    if (me->Called(Table::System, belvok::kOpGetUint32Property, system, {property}) != oru::sOk) return 0;
    std::lock_guard lock(me->m_channel->mutex);
    return property == belvok::kPropertyFrequency ? me->m_frequency : 0;
  }

  static result_t SetBoolProperty(SystemRef system, uint32_t property, bool value) {
    FrameworkScheduler* me = FromSystem(system);
    const result_t failure = me->Called(Table::System, belvok::kOpSetBoolProperty, system, {property, value});
    if (failure != oru::sOk) return failure;
    if (property != belvok::kPropertyEnabled) return oru::eInvalidArgument;
    {
      std::lock_guard lock(me->m_channel->mutex);
      me->m_enabled = value;
      ++me->m_generation;
    }
    me->m_channel->cv.notify_all();
    return oru::sOk;
  }

  static result_t SetUint32Property(SystemRef system, uint32_t property, uint32_t value) {
    FrameworkScheduler* me = FromSystem(system);
    const result_t failure = me->Called(Table::System, belvok::kOpSetUint32Property, system, {property, value});
    if (failure != oru::sOk) return failure;
    if (property != belvok::kPropertyFrequency) return oru::eInvalidArgument;
    std::lock_guard lock(me->m_channel->mutex);
    me->m_frequency = value;
    return oru::sOk;
  }

  template <uint32_t Slot>
  static uintptr_t UnsupportedSystemOp(SystemRef system) {
    FromSystem(system)->m_root.Record({Table::System, Slot, 0, system, {}});
    return static_cast<uint32_t>(oru::eNotSupported);
  }

  static const belvok::Operation* ObjectTable() {
    static const auto table = []<size_t... Slots>(std::index_sequence<Slots...>) {
      std::array<belvok::Operation, kTableSlots> ops{AsOperation(&UnsupportedObjectOp<Slots>)...};
      ops[belvok::kOpSetSchedule] = AsOperation(&SetSchedule);
      ops[belvok::kOpGetSchedule] = AsOperation(&GetSchedule);
      ops[belvok::kOpRemoveSchedule] = AsOperation(&RemoveSchedule);
      ops[belvok::kOpNextSchedule] = AsOperation(&NextSchedule);
      ops[belvok::kOpSetScheduleEx] = AsOperation(&SetScheduleEx);
      return ops;
    }(std::make_index_sequence<kTableSlots>());
    return table.data();
  }

  static const belvok::Operation* SystemTable() {
    static const auto table = []<size_t... Slots>(std::index_sequence<Slots...>) {
      std::array<belvok::Operation, kTableSlots> ops{AsOperation(&UnsupportedSystemOp<Slots>)...};
      ops[belvok::kOpGetUint32Property] = AsOperation(&GetUint32Property);
      ops[belvok::kOpSetBoolProperty] = AsOperation(&SetBoolProperty);
      ops[belvok::kOpSetUint32Property] = AsOperation(&SetUint32Property);
      return ops;
    }(std::make_index_sequence<kTableSlots>());
    return table.data();
  }

  // ---- the registry ----

  // Under m_channel->mutex.
  static std::vector<win32::BYTE> Encode(const Stored& stored) {
    EntryWriter writer;
    writer.Put(kEntryFormat);
    writer.Put(stored.record->schedule_class_id);
    writer.Put(stored.record->schedule_id);
    ForEachWord(*stored.record, [&](auto word) { writer.Put(word); });
    writer.PutText(stored.name);
    writer.Put(uint32_t{stored.has_params});
    for (const uint32_t word : stored.params_words) writer.Put(word);
    writer.PutText(stored.params_text);
    return writer.bytes();
  }

  // The schedule of a stored value, or false for anything that is not one
  // whole entry of the given name.
  static bool Decode(const std::u16string& name, const std::vector<win32::BYTE>& bytes, Key* key, Stored* stored) {
    if (bytes.size() > kLongestEntry) return false;
    EntryReader reader(bytes);
    uint32_t format = 0;
    Key claimed{};
    if (!reader.Get(format) || format != kEntryFormat || !reader.Get(claimed.first) || !reader.Get(claimed.second)) {
      return false;
    }
    auto record = std::make_unique<ScheduleRecord>();
    ForEachWord(*record, [&](auto& word) { reader.Get(word); });
    Stored decoded;
    uint32_t has_params = 0;
    reader.GetText(decoded.name);
    reader.Get(has_params);
    for (uint32_t& word : decoded.params_words) reader.Get(word);
    reader.GetText(decoded.params_text);
    if (!reader.AtEnd() || has_params > 1 || record->persistent != 1) return false;
    if (record->schedule_class_id != claimed.first || record->schedule_id != claimed.second) return false;
    if (!SameNameIgnoringCase(name, EntryName(claimed.first, claimed.second))) return false;
    decoded.has_params = has_params != 0;
    decoded.record = std::move(record);
    *key = claimed;
    *stored = std::move(decoded);
    return true;
  }

  // Under m_store_mutex, as are the two below.
  win32::LSTATUS WriteEntry(const Key& key, const std::vector<win32::BYTE>& bytes) {
    win32::HKEY folder = nullptr;
    win32::LSTATUS status = win32::RegCreateKeyExW(win32::HKEY_LOCAL_MACHINE, m_registry_key.c_str(), 0, nullptr, 0,
                                                   win32::KEY_WRITE, nullptr, &folder, nullptr);
    if (status != 0) return status;
    status = win32::RegSetValueExW(folder, EntryName(key.first, key.second).c_str(), 0, win32::REG_BINARY,
                                   bytes.data(), static_cast<win32::DWORD>(bytes.size()));
    win32::RegCloseKey(folder);
    return status;
  }

  win32::LSTATUS DeleteEntry(const Key& key) {
    win32::HKEY folder = nullptr;
    win32::LSTATUS status =
        win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, m_registry_key.c_str(), 0, win32::KEY_SET_VALUE, &folder);
    if (status != 0) return status;
    status = win32::RegDeleteValueW(folder, EntryName(key.first, key.second).c_str());
    win32::RegCloseKey(folder);
    return status;
  }

  // The persistent schedules kept before, under the schedules set since;
  // once, at the first hand-out.
  void Load() {
    std::lock_guard store_lock(m_store_mutex);
    std::vector<std::pair<Key, Stored>> loaded;
    try {
      ReadEntries(loaded);
    } catch (...) {
      m_root.EmitTrace(300, "scheduler: stored schedules could not be read");
    }
    std::lock_guard lock(m_channel->mutex);
    for (auto& [key, stored] : loaded) m_schedules.try_emplace(key, std::move(stored));
    m_loaded = true;
    ++m_generation;
  }

  void ReadEntries(std::vector<std::pair<Key, Stored>>& loaded) {
    win32::HKEY folder = nullptr;
    const win32::LSTATUS opened =
        win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, m_registry_key.c_str(), 0, win32::KEY_READ, &folder);
    if (opened == win32::kRegErrorFileNotFound) return;
    if (opened != 0) {
      Trace("stored schedules could not be read", opened);
      return;
    }
    const std::unique_ptr<void, win32::LSTATUS (*)(win32::HKEY) noexcept> closer(folder, &win32::RegCloseKey);
    for (win32::DWORD index = 0;; ++index) {
      char16_t name_buffer[kLongestValueName + 1];
      win32::DWORD name_chars = kLongestValueName + 1;
      win32::DWORD type = win32::REG_NONE;
      win32::DWORD size = 0;
      const win32::LSTATUS listed =
          win32::RegEnumValueW(folder, index, name_buffer, &name_chars, nullptr, &type, nullptr, &size);
      if (listed == win32::kRegErrorNoMoreItems) break;
      if (listed == win32::kRegErrorMoreData) {
        m_root.EmitTrace(300, "scheduler: skipped a stored schedule with an overlong name");
        continue;
      }
      if (listed != 0) {
        Trace("stored schedules could not be listed", listed);
        break;
      }
      const std::u16string name(name_buffer, name_chars);
      Key key{};
      Stored stored;
      bool whole = type == win32::REG_BINARY && size <= kLongestEntry;
      if (whole) {
        std::vector<win32::BYTE> bytes(size);
        win32::DWORD read = size;
        whole = win32::RegQueryValueExW(folder, name.c_str(), nullptr, &type, bytes.data(), &read) == 0 &&
                type == win32::REG_BINARY && read == size && Decode(name, bytes, &key, &stored);
      }
      if (!whole) {
        m_root.EmitTrace(300, "scheduler: skipped the corrupt stored schedule " + Printable(name));
        continue;
      }
      loaded.emplace_back(key, std::move(stored));
    }
  }

  void Trace(const char* what, win32::LSTATUS status) {
    m_root.EmitTrace(300, std::string("scheduler: ") + what + ", error " + std::to_string(status));
  }
  void TraceEntry(const Key& key, const char* what, win32::LSTATUS status) {
    m_root.EmitTrace(300, std::string("scheduler: ") + what + " schedule " +
                              Printable(EntryName(key.first, key.second)) + ", error " + std::to_string(status));
  }

  // ---- timing ----

  // A schedule that waits for the Internet (word 42) while there is none.
  // Under m_channel->mutex.
  bool HeldBack(const ScheduleRecord& record) const noexcept { return record.word42 != 0 && !m_internet_available; }
  // When the schedule's next run may go: not before the scheduler's start
  // plus its start delay, when it asks for one.
  uint64_t RunTime(const ScheduleRecord& record) const noexcept {
    const uint64_t next = record.next_run_time;
    const uint64_t started = m_started_at.load();
    if (record.run_after_start_delay == 0 || record.start_delay_minutes == 0 || started == 0) return next;
    return std::max(next, started + uint64_t{record.start_delay_minutes} * kFrameworkMinute);
  }

  // Once, at the first hand-out: the clock installed then decides. Under
  // m_first_use_mutex.
  void StartTiming() {
    if (m_timing_started) return;
    m_started_at.store(LocalNow());
    win32::Clock& clock = win32::GetClock();
    win32::ManualClock* manual = dynamic_cast<win32::ManualClock*>(&clock);
    if (manual != nullptr) {
      m_hook_id = manual->AddAdvanceHook([weak = weak_from_this()](uint64_t) {
        if (const auto self = weak.lock()) self->RunDue();
      });
    } else {
      m_thread = std::thread([this, &clock] { Wait(clock); });
    }
    m_manual_clock = manual;
    m_timing_started = true;
  }

  // The thread under a real clock: wakes at the earliest next run (at
  // least once a minute, for changes of the local time) or on a change.
  void Wait(win32::Clock& clock) {
    std::unique_lock lock(m_channel->mutex);
    while (!m_stopping) {
      const uint64_t now = LocalNow();
      uint64_t earliest = kNever;
      for (const auto& [key, stored] : m_schedules) {
        if (stored.record->enabled != 0 && stored.record->next_run_time != 0 && !HeldBack(*stored.record)) {
          earliest = std::min(earliest, RunTime(*stored.record));
        }
      }
      // A root being destroyed is no longer current: its receivers may be
      // gone already, so nothing is delivered then.
      const bool current = BelvokRoot::Current() == &m_root;
      if (m_enabled && now != 0 && earliest <= now && current) {
        lock.unlock();
        RunDue();
        lock.lock();
        continue;
      }
      win32::DWORD timeout = kLongestWaitMs;
      if (m_enabled && earliest != kNever && now != 0 && current) {
        timeout = static_cast<win32::DWORD>(std::min<uint64_t>((earliest - now) / 100'000 + 1, kLongestWaitMs));
      }
      const uint64_t seen = m_generation;
      clock.WaitUntil(m_channel, lock, timeout, [&] { return m_stopping || m_generation != seen; });
    }
  }

  SchedulerRef m_ref{};
  BelvokRoot& m_root;
  std::shared_ptr<win32::WaitChannel> m_channel = std::make_shared<win32::WaitChannel>();
  // Under m_channel->mutex.
  std::map<Key, Stored> m_schedules;
  uint32_t m_outstanding = 0;
  uint32_t m_frequency = 0;
  bool m_enabled = true;
  bool m_internet_available = true;
  bool m_stopping = false;
  uint64_t m_generation = 0;

  // Held across a change and its registry write, so that the registry
  // ends as the memory does; taken before m_channel->mutex.
  std::mutex m_store_mutex;
  const std::u16string m_registry_key = SchedulerRegistryKey();
  bool m_loaded = false;  // under m_channel->mutex

  // The first hand-out's load and start of timing, each done once it has
  // succeeded; taken before m_store_mutex.
  std::mutex m_first_use_mutex;
  bool m_load_done = false;
  bool m_timing_started = false;
  // The framework's local time when timing started; 0 before.
  std::atomic<uint64_t> m_started_at{0};
  win32::ManualClock* m_manual_clock = nullptr;
  uint64_t m_hook_id = 0;
  std::thread m_thread;
};

namespace {

std::mutex g_installed_mutex;
std::map<const BelvokRoot*, std::weak_ptr<FrameworkScheduler>> g_installed;

std::shared_ptr<FrameworkScheduler> Find(const BelvokRoot& root) {
  std::lock_guard lock(g_installed_mutex);
  const auto it = g_installed.find(&root);
  return it == g_installed.end() ? nullptr : it->second.lock();
}

}  // namespace

void InstallScheduler(BelvokRoot& root) {
  // The scheduler lives as long as the configuration object's handlers,
  // that is as long as the root.
  struct Owner {
    std::shared_ptr<FrameworkScheduler> scheduler;
    const BelvokRoot* root;
    ~Owner() {
      std::lock_guard lock(g_installed_mutex);
      const auto it = g_installed.find(root);
      if (it != g_installed.end() && it->second.lock() == scheduler) g_installed.erase(it);
    }
  };
  auto owner = std::make_shared<Owner>(Owner{std::make_shared<FrameworkScheduler>(root), &root});
  {
    std::lock_guard lock(g_installed_mutex);
    g_installed[&root] = owner->scheduler;
  }
  HostObject& configuration = root.ConfigurationObject();
  configuration.SetHandler(belvok::kOpGetServiceObject,
                           [owner](const HostObject::Words& args) { return owner->scheduler->HandOut(args); });
  configuration.SetHandler(belvok::kOpReleaseServiceObject,
                           [owner](const HostObject::Words& args) { return owner->scheduler->TakeBack(args); });
}

belvok::ObjectRef* SchedulerProbe::Object() const {
  const auto scheduler = Find(m_root);
  return scheduler ? scheduler->Ref() : nullptr;
}

std::vector<ScheduleView> SchedulerProbe::Schedules() const {
  const auto scheduler = Find(m_root);
  return scheduler ? scheduler->Schedules() : std::vector<ScheduleView>();
}

uint32_t SchedulerProbe::Outstanding() const {
  const auto scheduler = Find(m_root);
  return scheduler ? scheduler->Outstanding() : 0;
}

uint32_t SchedulerProbe::Frequency() const {
  const auto scheduler = Find(m_root);
  return scheduler ? scheduler->Frequency() : 0;
}

bool SchedulerProbe::Enabled() const {
  const auto scheduler = Find(m_root);
  return scheduler && scheduler->Enabled();
}

bool SchedulerProbe::InternetAvailable() const {
  const auto scheduler = Find(m_root);
  return !scheduler || scheduler->InternetAvailable();
}

void SchedulerProbe::SetInternetAvailable(bool available) const {
  if (const auto scheduler = Find(m_root)) scheduler->SetInternetAvailable(available);
}

void SchedulerProbe::RunDue() const {
  if (const auto scheduler = Find(m_root)) scheduler->RunDue();
}

}  // namespace belvok_host
