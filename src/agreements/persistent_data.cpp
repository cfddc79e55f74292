/*
 * Keeps the agreement decisions and the statistics history in two child nodes of a storage, in
 * such a way that an interrupted save can be finished or discarded by the next read. With an
 * atomic storage the nodes are rewritten inside one atomic run. Otherwise the value first goes to
 * a marked and flushed spare and only then to the node. Reads look for a whole spare before the
 * node and finish its save. A history spare saved together with decisions counts only through the
 * decisions' spare, so CompleteHistorySpare has to run before either spare is read or removed.
 */
#include "agreements/persistent_data.h"

#include <exception>
#include <string>
#include <type_traits>

#include "agreements/agreements_text.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"

namespace licensing::agreements {

namespace {

constexpr const char* kSource = "persistent_data.cpp";
constexpr const char* kAgreementsInfoNode = "AgreementsInfo";
constexpr const char* kStatisticsHistoryNode = "StatisticsHistory";
// Appended to the node's name: the spare of "AgreementsInfo" is its sibling "AgreementsInfo.new".
constexpr const char* kSpareSuffix = ".new";
// Set in a spare once all of it is written.
constexpr const char* kSpareCompleteValue = ".complete";
// Set instead in the history's spare saved with the decisions once all of it
// is written: it is whole once the decisions' spare is.
constexpr const char* kSpareTogetherValue = ".together";
// The serializer's mode for the stored structures.
constexpr uint32_t kStoredMode = 1;

template <class I>
oru::objptr_t<I> Obtain(oru::IServiceLocator* locator, uint32_t line, const char16_t* message) {
  I* raw = nullptr;
  const oru::result_t rc = oru::GetInterface<I>(locator, &raw);
  oru::objptr_t<I> held(raw);
  // A success code with a null pointer is a failure too and is reported as eNoInterface, so the
  // members set from here are not null.
  if (rc < 0 || !held) throw oru::CheckResultFailedException(kSource, line, rc < 0 ? rc : oru::eNoInterface, message);
  return held;
}

template <class T>
oru::anydescrptr_holder_t<> Described(T& value) {
  return oru::anydescrptr_holder_t<>(&value, oru::SerObjDescriptorImpl<T>::GetDescriptor(), nullptr);
}

}  // namespace

PersistentData::PersistentData(oru::IServiceLocator* locator)
    : m_tracer(Obtain<oru::ITracer>(locator, __LINE__, u"No tracer")),
      m_storage(Obtain<oru::IStorage>(locator, __LINE__, u"Failed to obtain an instance of IPersistentStorage")),
      m_serializer(
          Obtain<oru::IStorageSerializer2>(locator, __LINE__, u"Failed to obtain an instance of IStorageSerializer")) {
  // Unlike the three interfaces above, this one is optional: m_atomic left empty makes the save
  // methods take the way through spares.
  void* atomic = nullptr;
  if (m_storage->QueryInterface(oru::IAtomicStorage::iid, &atomic) >= 0 && atomic != nullptr) {
    m_atomic.attach(static_cast<oru::IAtomicStorage*>(atomic));
  }
}

PersistentData::~PersistentData() = default;

// Called inside atomic runs only. A spare that cannot be opened counts as absent, while a failed
// removal throws and so fails the whole run.
void PersistentData::DropSpare(const char* name) {
  const std::string spare = std::string(name) + kSpareSuffix;
  oru::objptr_t<oru::IStorage> node;
  if (m_storage->OpenChild(spare.c_str(), node.put()) < 0 || !node) return;
  node.reset();
  const oru::result_t removed = m_storage->RemoveChild(spare.c_str());
  if (removed < 0) throw oru::CheckResultFailedException(kSource, __LINE__, removed, u"Failed to remove a spare node");
}

template <class Fn>
void PersistentData::Atomically(Fn&& write) {
  struct Call {
    std::remove_reference_t<Fn>* write;
    std::exception_ptr failure;
  };
  // The callback takes only a context pointer, so this local carries the callable in and a caught
  // exception out. It lives on this stack frame and is valid only until the method returns.
  Call call{&write, nullptr};
  // Nothing is thrown through the storage: the failure is carried past it.
  const oru::result_t rc = m_atomic->RunAtomically(
      [](void* context) -> oru::result_t {
        auto* running = static_cast<Call*>(context);
        try {
          (*running->write)();
          return oru::sOk;
        } catch (...) {
          running->failure = std::current_exception();
          // The error code tells the storage that the run failed; the exception itself waits in
          // the context.
          return oru::eUnexpected;
        }
      },
      &call);
  // The carried exception is checked before rc, because its own code and message say more than the
  // general eUnexpected.
  if (call.failure) std::rethrow_exception(call.failure);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc, u"Failed to flush persistent data");
}

// The last parameter also tells two uses apart: true reads a node as it stands, false reads a
// spare, whose absence is ordinary and whose mark is required. Absent, unmarked and
// undeserializable content all give false, and after a failed deserialization the value must not
// be used.
bool PersistentData::ReadDataFromNode(const char* name, const oru::anydescrptr_holder_t<>& value, bool trace_missing) {
  oru::objptr_t<oru::IStorage> node;
  const oru::result_t got = m_storage->OpenChild(name, node.put());
  if (got < 0 || !node) {
    if (trace_missing) {
      AGR_TRACE(m_tracer.get(), 300, << "ReadDataFromNode. GetNode failed: " << oru::detail::MakeResultFormatter(got));
    }
    return false;
  }
  if (!trace_missing) {
    // A spare counts only once it was written whole.
    oru::variant_t marker;
    // A missing mark, one of another type and a false one are treated alike. A history spare
    // bearing only ".together" is refused here until CompleteHistorySpare adds this mark.
    if (node->GetValue(kSpareCompleteValue, &marker, 0) < 0 || marker.tag() != oru::variant_t::kBool ||
        !marker.get<bool>()) {
      return false;
    }
  }
  const oru::result_t rc = m_serializer->Deserialize(&value, node.get(), kStoredMode, nullptr);
  if (rc < 0) {
    AGR_TRACE(m_tracer.get(), 300, << "ReadDataFromNode. Deserialize failed: " << oru::detail::MakeResultFormatter(rc));
    return false;
  }
  return true;
}

// Callers run CompleteHistorySpare first; otherwise a history spare saved with the decisions would
// look unfinished here and be removed. With read_node false only the spare is settled and the node
// is left unread.
void PersistentData::ReadWithSpare(const char* name, const oru::anydescrptr_holder_t<>& value, void (*clear)(void*),
                                   bool read_node) {
  // A whole spare is the newest value: its save did not get to write the
  // node and remove the spare, which is done now.
  const std::string spare = std::string(name) + kSpareSuffix;
  if (ReadDataFromNode(spare.c_str(), value, false)) {
    AGR_TRACE(m_tracer.get(), 500, << "ReadDataFromNode. Read from " << spare);
    ReplaceFromSpare(name, value, "ReadDataFromNode. Flush failed: ");
    return;
  }
  // One not whole is what a save cut short before its point left.
  oru::objptr_t<oru::IStorage> partial;
  if (m_storage->OpenChild(spare.c_str(), partial.put()) >= 0 && partial) {
    partial.reset();
    const oru::result_t removed = m_storage->RemoveChild(spare.c_str());
    AGR_TRACE(m_tracer.get(), 500, << "ReadDataFromNode. Removed " << spare << " not written whole: "
                                   << oru::detail::MakeResultFormatter(removed));
  }
  // What a failed read left is not the stored value.
  clear(value.value());
  // An absent node leaves the value as just cleared, so the caller gets an empty list and no
  // error.
  if (read_node) ReadDataFromNode(name, value, true);
}

// Settles what interrupted saves left, without handing out any value; the locals only carry
// content from spare to node. The history goes first, while the decisions' spare still stands, so
// an interruption between the two can be picked up again.
void PersistentData::FinishSaves() {
  CompleteHistorySpare();
  StatisticsHistory history;
  ReadWithSpare(kStatisticsHistoryNode, Described(history),
                [](void* value) { static_cast<StatisticsHistory*>(value)->records.clear(); }, false);
  AgreementsInfo info;
  ReadWithSpare(kAgreementsInfoNode, Described(info),
                [](void* value) { static_cast<AgreementsInfo*>(value)->agreements.clear(); }, false);
}

// Example: a joint save stops after the decisions' spare got ".complete", while the history's has
// only ".together". Both marks are found here, the history's spare gets ".complete" too, and the
// next read takes it as the newest value. Had the save stopped earlier, the decisions' spare would
// lack its mark, this method would return, and the history's spare would be discarded as not
// whole.
void PersistentData::CompleteHistorySpare() {
  oru::objptr_t<oru::IStorage> decisions;
  const std::string decisions_spare = std::string(kAgreementsInfoNode) + kSpareSuffix;
  if (m_storage->OpenChild(decisions_spare.c_str(), decisions.put()) < 0 || !decisions) return;
  oru::variant_t marker;
  if (decisions->GetValue(kSpareCompleteValue, &marker, 0) < 0 || marker.tag() != oru::variant_t::kBool ||
      !marker.get<bool>()) {
    return;
  }
  oru::objptr_t<oru::IStorage> history;
  const std::string history_spare = std::string(kStatisticsHistoryNode) + kSpareSuffix;
  if (m_storage->OpenChild(history_spare.c_str(), history.put()) < 0 || !history) return;
  if (history->GetValue(kSpareTogetherValue, &marker, 0) < 0 || marker.tag() != oru::variant_t::kBool ||
      !marker.get<bool>()) {
    return;
  }
  // No flush follows. Should this mark be lost, it can be set again for as long as the decisions'
  // spare stands.
  const oru::result_t marked = history->SetValue(kSpareCompleteValue, oru::variant_t(true), 0);
  if (marked < 0) {
    AGR_TRACE(m_tracer.get(), 300, << "CompleteHistorySpare. SetValue failed: " << oru::detail::MakeResultFormatter(marked));
  }
}

void PersistentData::ReadAgreementsInfo(oru::types::vector_t<Agreement>* out) {
  // Needed although only decisions are read: the read below may remove their spare, and with it
  // the proof that the history's spare is whole.
  CompleteHistorySpare();
  AgreementsInfo info;
  // The list is swapped in and out again, which avoids copying it. Contents the caller passed in
  // are cleared when no whole spare is found.
  info.agreements.swap(*out);
  ReadWithSpare(kAgreementsInfoNode, Described(info),
                [](void* value) { static_cast<AgreementsInfo*>(value)->agreements.clear(); });
  out->swap(info.agreements);
}

void PersistentData::ReadHistory(oru::types::vector_t<StatisticsHistoryRecord>* out) {
  CompleteHistorySpare();
  StatisticsHistory history;
  history.records.swap(*out);
  ReadWithSpare(kStatisticsHistoryNode, Described(history),
                [](void* value) { static_cast<StatisticsHistory*>(value)->records.clear(); });
  out->swap(history.records);
}

// Removes and recreates the node so that old content, a spare's earlier mark included, does not
// mix with the new value. A failed removal is traced only, but a failed creation throws. Nothing
// is flushed here; that is left to the callers.
oru::objptr_t<oru::IStorage> PersistentData::WriteNode(const char* name, const oru::anydescrptr_holder_t<>& value) {
  const oru::result_t removed = m_storage->RemoveChild(name);
  if (removed < 0) {
    AGR_TRACE(m_tracer.get(),
              800, << "SaveDataToNode. RemoveNode returned: " << oru::detail::MakeResultFormatter(removed));
  }
  oru::objptr_t<oru::IStorage> node;
  const oru::result_t appended = m_storage->CreateChild(name, node.put());
  if (appended < 0 || !node) {
    oru::string8_t message("Failed to append node ");
    message.append(name);
    throw oru::CheckResultFailedException(kSource, __LINE__, appended < 0 ? appended : oru::eUnexpected,
                                          WidenText(message));
  }
  const oru::result_t rc = m_serializer->Serialize(&value, node.get(), kStoredMode, nullptr);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc, u"Failed to serialize persistent data");
  return node;
}

void PersistentData::WriteSpare(const char* name, const oru::anydescrptr_holder_t<>& value, const char* mark) {
  const std::string spare = std::string(name) + kSpareSuffix;
  try {
    const oru::objptr_t<oru::IStorage> node = WriteNode(spare.c_str(), value);
    // The mark is set after the serialization has succeeded, so its presence vouches for the
    // content, and the flush below covers both.
    const oru::result_t marked = node->SetValue(mark, oru::variant_t(true), 0);
    if (marked < 0)
      throw oru::CheckResultFailedException(kSource, __LINE__, marked, u"Failed to serialize persistent data");
    const oru::result_t flushed = m_storage->Flush();
    if (flushed < 0)
      throw oru::CheckResultFailedException(kSource, __LINE__, flushed, u"Failed to flush persistent data");
  } catch (...) {
    // Removed so that later reads do not take a value whose save was reported as failed. The
    // result is ignored in favour of the exception under way.
    m_storage->RemoveChild(spare.c_str());
    throw;
  }
}

// This is the second half of a save, and also the way ReadWithSpare finishes an interrupted one.
// It requires a whole spare holding the same value.
void PersistentData::ReplaceFromSpare(const char* name, const oru::anydescrptr_holder_t<>& value,
                                      const char* flush_context) {
  // Should this fail, the spare holds the new value and reads take it, so
  // the save stands.
  if (m_atomic) {
    try {
      Atomically([&] {
        WriteNode(name, value);
        DropSpare(name);
      });
    } catch (...) {
      ManageAgreementsException(m_tracer.get(), "licensing::agreements::PersistentData::SaveDataToNode");
    }
    return;
  }
  try {
    WriteNode(name, value);
  } catch (...) {
    ManageAgreementsException(m_tracer.get(), "licensing::agreements::PersistentData::SaveDataToNode");
    return;
  }
  // The spare may go only after this flush has succeeded; removed earlier, an interruption could
  // leave neither a whole node nor a spare.
  const oru::result_t flushed = m_storage->Flush();
  if (flushed < 0) {
    AGR_TRACE(m_tracer.get(), 500, << flush_context << oru::detail::MakeResultFormatter(flushed));
    return;
  }
  const std::string spare = std::string(name) + kSpareSuffix;
  const oru::result_t removed = m_storage->RemoveChild(spare.c_str());
  // A spare that stays behind holds the same value as the node, so the next read merely writes the
  // node again and retries the removal.
  if (removed < 0) {
    AGR_TRACE(m_tracer.get(),
              800, << "SaveDataToNode. RemoveNode returned: " << oru::detail::MakeResultFormatter(removed));
  }
}

void PersistentData::SaveDataToNode(const char* name, const oru::anydescrptr_holder_t<>& value,
                                    const char* flush_context) {
  if (m_atomic) {
    // The node whole, and no spare left that reads would take over it.
    Atomically([&] {
      WriteNode(name, value);
      DropSpare(name);
    });
    return;
  }
  // First the spare, whole and durable: until then the node keeps the
  // previous value, and a failure is the save's.
  WriteSpare(name, value, kSpareCompleteValue);
  ReplaceFromSpare(name, value, flush_context);
}

void PersistentData::SaveAgreementsInfo(const oru::types::vector_t<Agreement>& agreements) {
  AgreementsInfo info;
  // Copied because the descriptor needs a non-const reference to the whole stored structure, not
  // just to the list.
  info.agreements = agreements;
  SaveDataToNode(kAgreementsInfoNode, Described(info), "SaveAgreementsInfo. Flush failed: ");
}

void PersistentData::SaveHistory(const oru::types::vector_t<StatisticsHistoryRecord>& records) {
  StatisticsHistory history;
  history.records = records;
  SaveDataToNode(kStatisticsHistoryNode, Described(history), "SaveHistory. Flush failed: ");
}

void PersistentData::SaveAgreementsAndHistory(const oru::types::vector_t<Agreement>& agreements,
                                              const oru::types::vector_t<StatisticsHistoryRecord>& records) {
  AgreementsInfo info;
  info.agreements = agreements;
  StatisticsHistory history;
  history.records = records;
  if (m_atomic) {
    // All four steps share one run, so the two nodes change together and no older spare is left to
    // override either of them.
    Atomically([&] {
      WriteNode(kStatisticsHistoryNode, Described(history));
      WriteNode(kAgreementsInfoNode, Described(info));
      DropSpare(kStatisticsHistoryNode);
      DropSpare(kAgreementsInfoNode);
    });
    return;
  }
  // Marked only ".together", this spare does not count by itself: an interruption before the
  // decisions' spare is complete leaves both previous values in force.
  WriteSpare(kStatisticsHistoryNode, Described(history), kSpareTogetherValue);
  try {
    // The point where both are saved.
    WriteSpare(kAgreementsInfoNode, Described(info), kSpareCompleteValue);
  } catch (...) {
    // The history's spare must not stay behind alone: the complete spare of a later save of
    // decisions only would vouch for it, and an outdated history would be taken as new.
    m_storage->RemoveChild((std::string(kStatisticsHistoryNode) + kSpareSuffix).c_str());
    throw;
  }
  // Gives the history's spare a complete mark of its own, so that it can be read and finished like
  // any other spare.
  CompleteHistorySpare();
  // The decisions' spare goes last: until then it marks the history's whole.
  ReplaceFromSpare(kStatisticsHistoryNode, Described(history), "SaveHistory. Flush failed: ");
  ReplaceFromSpare(kAgreementsInfoNode, Described(info), "SaveAgreementsInfo. Flush failed: ");
}

}  // namespace licensing::agreements
