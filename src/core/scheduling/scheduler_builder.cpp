#include <array>
#include <limits>

#include "core/public/scheduler_interfaces.h"
#include "core/scheduling/scheduler_time.h"
#include "runtime/belvok_root.h"
#include "runtime/result.h"
#include "win32/system/clock.h"

namespace bl {

namespace {

// Schedule ids are CRC-32 run from 0 and without the final complement, so
// not what zlib's crc32() gives; the table is the common reflected one.
constexpr std::array<uint32_t, 256> MakeZeroSeededCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table[i] = value;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kZeroSeededCrc32Table = MakeZeroSeededCrc32Table();

constexpr uint64_t kUnitsPerMinute = 600'000'000;
constexpr uint64_t kUnitsPerSecond = 10'000'000;

}  // namespace

uint32_t MakeScheduleIdOf(const char* name) noexcept {
  uint32_t crc = 0;
  if (name == nullptr) return crc;
  for (const char* at = name; *at != '\0'; ++at) {
    crc = kZeroSeededCrc32Table[(crc ^ static_cast<unsigned char>(*at)) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

Schedule::Schedule(uint32_t id, const char* name) noexcept {
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) {
    m_status = oru::eUnexpected;
    return;
  }
  cSerializable* made = nullptr;
  m_status = belvok::ObjectOperation<belvok::CreateRecordOp>(root, belvok::kOpCreateRecord)(
      root, bv_oru::ScheduleRecord::eIID, &made);
  if (oru::Succeeded(m_status) && (made == nullptr || made->GetSerId() != bv_oru::ScheduleRecord::eIID)) {
    // Not a record of ours: give it back rather than write into it.
    if (made != nullptr) belvok::ObjectOperation<belvok::DestroyRecordOp>(root, belvok::kOpDestroyRecord)(root, made);
    m_status = oru::eUnexpected;
    return;
  }
  if (oru::Failed(m_status)) return;
  m_record = static_cast<bv_oru::ScheduleRecord*>(made);
  m_record->schedule_id = id;
  if (name != nullptr) m_record->name.assign_cp_minus12(name);
  m_record->enabled = 1;
}

Schedule::~Schedule() {
  if (m_record == nullptr) return;
  if (belvok::ObjectRef* root = bv_oru::GetBelvokRoot()) {
    belvok::ObjectOperation<belvok::DestroyRecordOp>(root, belvok::kOpDestroyRecord)(root, m_record);
  }
}

Schedule& Schedule::StartAt(oru::DateTime time) {
  if (m_record != nullptr) m_record->start_time = bv_oru::UtcToBelvokLocal(time);
  return *this;
}

Schedule& Schedule::StartAfter(uint64_t delay) {
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  const uint64_t base = win32::FileTimeToUint64(now);
  // Far delays end at "never" rather than wrapping into the past.
  const uint64_t start = delay > oru::kInvalidDateTime - 1 - base ? oru::kInvalidDateTime : base + delay;
  return StartAt(start);
}

Schedule& Schedule::SetRepeatPeriod(uint64_t interval) noexcept {
  if (m_record == nullptr) return *this;
  // Whole minutes, one more once the remainder reaches a second; computed
  // apart so that no interval wraps, and kept within the word.
  uint64_t minutes = interval / kUnitsPerMinute + (interval % kUnitsPerMinute >= kUnitsPerSecond ? 1 : 0);
  if (minutes > std::numeric_limits<uint32_t>::max()) minutes = std::numeric_limits<uint32_t>::max();
  m_record->repeat_minutes = static_cast<uint32_t>(minutes);
  return *this;
}

Schedule& Schedule::MakePersistent() noexcept {
  if (m_record != nullptr) m_record->persistent = 1;
  return *this;
}

Schedule& Schedule::ClearWord10() noexcept {
  if (m_record != nullptr) m_record->word10 = 0;
  return *this;
}

Schedule& Schedule::WaitForInternet() noexcept {
  if (m_record != nullptr) m_record->word42 = 1;
  return *this;
}

}  // namespace bl
