/*
 * Keeps a single number in step between memory and secure storage and tells listeners when it
 * moves. The constructor loads the stored number, and the getters read it under the lock. The
 * event sinks all end in ChangeState, which compares, writes, updates memory and then fires the
 * event. Sinks catch whatever that path throws, so a failure there is reported and does not reach
 * the event's sender.
 */
#include "updates/update_history.h"

#include <cstring>
#include <exception>

#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "core/public/query_profile_by_name.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/trace_stream.h"

namespace updates {

namespace {

constexpr const char* kUpdaterTaskType = "updater";
constexpr uint32_t kStorageCheckLine = 37;
constexpr uint32_t kNoStorageLine = 85;

}  // namespace

UpdateHistory::UpdateHistory(product_platform::LogicContext* context) : LogicImpl(context, "UpdateHistory") {
  ISecureStorage* raw = nullptr;
  const oru::result_t found = oru::GetInterface<ISecureStorage>(locator(), &raw);
  // A call that succeeds but yields no pointer is reported as eNoInterface, so the exception
  // carries a failure code in both cases.
  if (found < 0 || raw == nullptr) {
    throw oru::CheckResultFailedException(kUpdateHistorySource, kStorageCheckLine,
                                          found < 0 ? found : oru::eNoInterface);
  }
  m_storage = oru::objptr_t<ISecureStorage>(raw);
  oru::types::vector_t<uint8_t> stored;
  const oru::result_t read = m_storage->ReadValue(kUpdateHistoryValue, &stored);
  if (oru::Failed(read)) {
    ORU_TRACE(tracer(), 500, << kUpdateHistoryValue << " is unavailable (first run after install?), err = "
                             << oru::detail::MakeResultFormatter(read));
    return;
  }
  uint32_t state = 0;
  // A short value fills only the leading bytes and leaves the rest zero, and a longer one is cut
  // to four. On a little-endian host the bytes 02 00 00 00 read back as 2, matching the order
  // ChangeState writes.
  std::memcpy(&state, stored.data(), stored.size() < sizeof state ? stored.size() : sizeof state);
  m_state = state;
}

oru::result_t UpdateHistory::GetUpdateHistoryState(uint32_t* state) {
  if (state == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_lock);
  *state = m_state;
  return oru::sOk;
}

oru::result_t UpdateHistory::WasUpdated(bool* updated) {
  if (updated == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_lock);
  *updated = m_state == kUpdateHistoryUpdated;
  return oru::sOk;
}

void UpdateHistory::SetState(uint32_t state) { ChangeState(state, nullptr); }

void UpdateHistory::ChangeState(uint32_t state, const uint32_t* from) {
  if (!m_storage) throw oru::CheckFailedException(kUpdateHistorySource, kNoStorageLine);
  // Copied out under the lock, because the event is fired after the lock is gone and m_state may
  // have moved on by then.
  uint32_t previous = 0;
  {
    std::lock_guard lock(m_lock);
    previous = m_state;
    // Leaving here skips both the write and the event, so repeating the current state costs
    // nothing and announces nothing.
    if (previous == state || (from != nullptr && previous != *from)) return;
    oru::types::vector_t<uint8_t> bytes;
    // State 1 becomes 01 00 00 00, whatever the byte order of the host.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(state >> shift));
    const oru::result_t written = m_storage->WriteValue(kUpdateHistoryValue, bytes);
    if (oru::Failed(written)) {
      // The state in memory follows all the same: the storage only keeps it
      // for the next start.
      ORU_TRACE(tracer(), 300, << "Can not save " << kUpdateHistoryValue << " value " << state << ", error "
                               << oru::detail::MakeResultFormatter(written));
    }
    m_state = state;
  }
  product_platform::FireEvent(m_changed.Get(locator(), IUpdateHistoryEvents::iid),
                              &IUpdateHistoryEvents::OnUpdateHistoryChanged, previous, state);
}

void UpdateHistory::FromInstalledProduct() {
  try {
    // Not SetState under the lock: the event goes out after it is left.
    const uint32_t updated = kUpdateHistoryUpdated;
    // Only a move from updated to installed passes. With state 0 the expected value does not
    // match, and with state 1 the target is already reached, so a second install event changes
    // nothing.
    ChangeState(kUpdateHistoryInstalled, &updated);
  } catch (...) {
    ManageCurrentException("UpdateHistory");
  }
}

void UpdateHistory::OnUpdateHistoryReset() {
  try {
    SetState(kUpdateHistoryNone);
  } catch (...) {
    ManageCurrentException("UpdateHistory");
  }
}

void UpdateHistory::OnPostInstall(uint32_t /*reason*/) { FromInstalledProduct(); }

void UpdateHistory::OnPostMigrate() { FromInstalledProduct(); }

void UpdateHistory::OnTmMessage(cSerializable* message) {
  const cProfileBase* record = AsTaskStateRecord(message);
  if (record == nullptr) return;
  // Either of these two states counts as a completed run; other task states leave the history
  // alone.
  if (record->state != kTaskStateCompleted && record->state != kTaskStateD0) return;
  if (!bv_oru::QueryProfileByName(record->sType, kUpdaterTaskType)) return;
  try {
    SetState(kUpdateHistoryUpdated);
  } catch (...) {
    ManageCurrentException("UpdateHistory");
  }
}

constinit const product_platform::LogicRegistration kUpdateHistoryRegistration =
    product_platform::DeclareLogic<UpdateHistory, product_platform::Fires<IUpdateHistoryEvents>,
                                   product_platform::ChecksSubscriptions<product_platform::RefusalFailsCreation>>(
        {.clsid = kUpdateHistoryClassId});

}  // namespace updates
