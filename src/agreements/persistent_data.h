// The agreements component's persistent data: the user's decision on every
// agreement ("AgreementsInfo") and the statistics history still to be sent
// ("StatisticsHistory"), each a serialised structure in a node of the host's
// persistent storage.
//
// A node is replaced through a spare, the node's name with ".new": the new
// value goes there first, is marked whole and flushed, and only then is the
// node removed and written again; the spare goes once that is flushed. A
// whole spare is read before the node (its save did not finish), so a save
// that fails or is cut short leaves the previous or the new value
// readable, never a part of either. A save fails only while the previous
// value is still the one read. A read finishes what a save cut short left:
// a whole spare is written into its node and removed, a spare not whole is
// removed.
//
// The decisions and the history saved together have one point where both
// become the new values: the history's spare is written first, marked as
// saved together, then the decisions' spare, whose mark of a whole spare
// stands for both; only then is the history's spare marked whole and are
// the nodes written, the history's first.
//
// A storage that groups writes (IAtomicStorage) needs no spare: a save
// writes its nodes whole, and removes any spare an earlier save left, in one
// transaction, so the stored values are the previous or the new ones; the
// spares an earlier save or another storage left are still read and
// finished as above.
//
// No lock of its own: the agreements manager calls it under its lock.
#pragma once

#include "agreements/persistent_records.h"
#include "runtime/iatomic_storage.h"
#include "runtime/istorage.h"
#include "runtime/json_storage.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace licensing::agreements {

class PersistentData {
 public:
  // The tracer, the persistent storage (0x0EECD30A) and the storage
  // serializer (0x7CC64BFF) of the locator; a missing one throws
  // oru::CheckResultFailedException.
  explicit PersistentData(oru::IServiceLocator* locator);
  ~PersistentData();
  PersistentData(const PersistentData&) = delete;
  PersistentData& operator=(const PersistentData&) = delete;

  // Finishes what saves cut short left of both nodes, reading nothing else.
  void FinishSaves();
  // Never fail: what cannot be read is traced and left out.
  void ReadAgreementsInfo(oru::types::vector_t<Agreement>* out);
  void ReadHistory(oru::types::vector_t<StatisticsHistoryRecord>* out);
  // Throw oru::CheckResultFailedException when the node cannot be written.
  void SaveAgreementsInfo(const oru::types::vector_t<Agreement>& agreements);
  void SaveHistory(const oru::types::vector_t<StatisticsHistoryRecord>& records);
  // Both or neither: throws, with the previous values still the ones read,
  // when the decisions' spare cannot be marked whole.
  void SaveAgreementsAndHistory(const oru::types::vector_t<Agreement>& agreements,
                                const oru::types::vector_t<StatisticsHistoryRecord>& records);

 private:
  // False when the node is missing or does not deserialise; a spare also
  // when it is not marked whole.
  bool ReadDataFromNode(const char* name, const oru::anydescrptr_holder_t<>& value, bool trace_missing);
  // Reads the whole spare, else (with `read_node`) the node.
  void ReadWithSpare(const char* name, const oru::anydescrptr_holder_t<>& value, void (*clear)(void*),
                     bool read_node = true);
  // Marks the history's spare whole when the decisions' spare is: they
  // were saved together and passed their common point.
  void CompleteHistorySpare();
  oru::objptr_t<oru::IStorage> WriteNode(const char* name, const oru::anydescrptr_holder_t<>& value);
  // The spare written, then `mark` set in it, and flushed; throws with no
  // spare left when that fails.
  void WriteSpare(const char* name, const oru::anydescrptr_holder_t<>& value, const char* mark);
  // The node written from the value its whole spare holds, then the spare
  // removed; failures are traced, the spare then stays.
  void ReplaceFromSpare(const char* name, const oru::anydescrptr_holder_t<>& value, const char* flush_context);
  void SaveDataToNode(const char* name, const oru::anydescrptr_holder_t<>& value, const char* flush_context);
  // Removes the node's spare if there is one; throws when it stays.
  void DropSpare(const char* name);
  // Runs `write` as one transaction of the storage: throws what it throws,
  // or the storage's failure, with none of its writes kept.
  template <class Fn>
  void Atomically(Fn&& write);

  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<oru::IStorage> m_storage;
  oru::objptr_t<oru::IStorageSerializer2> m_serializer;
  // Null when the storage does not group writes.
  oru::objptr_t<oru::IAtomicStorage> m_atomic;
};

}  // namespace licensing::agreements
