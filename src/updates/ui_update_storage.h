// UiUpdateStorage: the files of one user-interface update of the updatable
// UI manager, in "%DataFolder%\UpdatableUi\<content id>": the downloaded
// package "data.zip", the package unpacked into "extracted" with its index
// "index.json", and the copies of the replaced product files in "rollback".
// It unpacks the package, checks the product files and the new files
// against the index's SHA-256 digests, copies the product files for the
// rollback, replaces them and restores them (at once, or at the next boot
// when that fails).
//
// Replacing never leaves a product file missing or half written: every new
// file is first copied beside its target as "<name>.new", and only when all
// are there does each replacement take two renames (the product file aside
// with its marker, the new file into its place). The files moved aside are
// deleted at the next boot. An apply that failed before any product file
// changed gives kFailed.
//
// Index names are relative paths below the product folder: one that is
// rooted, has a drive, a ":" or a ".." component, or would leave any of the
// three folders it is joined to, makes the index unreadable.
//
// Threading: no lock and no state between calls; the manager uses a storage
// only under its own lock.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"
#include "runtime/static_init_serids.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace updates {

// One file of the index: its name relative to the product folder and its
// SHA-256 as hexadecimal text in either letter case.
struct IndexEntry {
  oru::string16_t filename;
  oru::string8_t checksum;
};
ORU_SER_OBJECT(IndexEntry, oru::serids::kIndexEntry);

// "index.json": the two lists are the document's top-level keys.
struct UpdateIndex {
  // The product files as they must be before the update.
  oru::types::vector_t<IndexEntry> originalFiles;
  // The files of the update: exactly these are replaced and restored.
  oru::types::vector_t<IndexEntry> updateFiles;
};
ORU_SER_OBJECT(UpdateIndex, oru::serids::kUpdateIndex);

enum class UiUpdateApplyResult : uint32_t {
  kApplied = 0,
  // Nothing in the product folder changed.
  kFailed = 1,
  // The product files were restored at once.
  kFailedRestored = 2,
  // Restoring the product files waits for the next boot.
  kFailedRestoreAtReboot = 3,
};

// The SHA-256 of the whole file as 64 upper-case hexadecimal characters; the
// empty text (traced at 300) when the file cannot be read or digested.
oru::string8_t GetFileSha256(oru::ITracer* tracer, const oru::string16_t& path);
// Equal lengths and equal texts with A to Z folded to lower case.
bool DigestsMatch(const oru::string8_t& a, const oru::string8_t& b) noexcept;

class UiUpdateStorage {
 public:
  // Makes the folder "extracted" with every missing folder above it; a
  // failure (or an environment that does not expand the folders) throws
  // oru::CheckResultFailedException.
  UiUpdateStorage(oru::IServiceLocator* locator, oru::ITracer* tracer, const oru::string16_t& content_id);

  // The storage folder, or the storage folder joined with `name`.
  oru::string16_t GetUpdateStoragePath(const char16_t* name = nullptr) const;
  oru::string16_t GetPackagePath() const;
  // GetFileSha256 of the package: empty when there is none.
  oru::string8_t GetPackageHash() const;

  UiUpdateApplyResult Apply();
  // 0 when the product files were restored at once; non-zero when that
  // waits for the next boot (2 for an index that cannot be read).
  oru::result_t Rollback();
  // The storage folder with everything in it; a failure is traced only.
  void RemoveData();

 private:
  bool Unpack();
  oru::result_t ReadIndex(const oru::string16_t& folder, UpdateIndex& index);
  bool CheckNames(const UpdateIndex& index);
  bool CheckFiles(const oru::types::vector_t<IndexEntry>& entries, const oru::string16_t& folder);
  bool PrepareRollback(const UpdateIndex& index);
  enum class ReplaceOutcome { kReplaced, kUntouched, kInterrupted };
  ReplaceOutcome ReplaceFiles(const UpdateIndex& index, const oru::string16_t& from, const char16_t* marker);
  oru::result_t RestoreFromRollback(const UpdateIndex& index);
  void ScheduleRestoreAtReboot(const UpdateIndex& index);
  bool MakeFolder(const oru::string16_t& folder);

  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::string16_t m_content_id;
  oru::string16_t m_product_folder;
  oru::string16_t m_storage_folder;
};

}  // namespace updates
