/*
 * Replaces product files with those of an unpacked package and can put the old ones back. Apply
 * unpacks, reads the index, compares digests of the current and the new files, copies the current
 * files to a rollback folder and only then swaps. ReplaceFiles does the swap in both directions,
 * fed from the extracted or the rollback folder. A restore that cannot finish at once is handed to
 * moves at the next boot. Rollback depends on the index and copies left by an earlier Apply, so
 * both must stay on disk until RemoveData.
 */
#include "updates/ui_update_storage.h"

#include <openssl/evp.h>

#include <cstdint>
#include <limits>

#include "common/storage_serialize_helpers.h"
#include "platform_utils/load_file_contents.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/report_files.h"
#include "platform_utils/zipper.h"
#include "runtime/boundary.h"
#include "runtime/descriptor_lookup.h"
#include "runtime/exception.h"
#include "runtime/file_factory.h"
#include "runtime/interface_helpers.h"
#include "runtime/json_storage.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/files/copy_file.h"
#include "win32/files/files.h"
#include "win32/files/move_file.h"
#include "win32/system/hex_text.h"
#include "win32/system/last_error.h"

namespace updates {

namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/updatable_ui/ui_update_storage";

// The layout is %DataFolder%\UpdatableUi\<content id>, which holds data.zip, the extracted folder
// with index.json in it, and the rollback folder.
constexpr const char16_t* kStorageRoot = u"UpdatableUi";
constexpr const char16_t* kPackageName = u"data.zip";
constexpr const char16_t* kExtractedName = u"extracted";
constexpr const char16_t* kRollbackName = u"rollback";
constexpr const char16_t* kIndexName = u"index.json";
constexpr const char16_t* kApplyMarker = u".unmod";
constexpr const char16_t* kRestoreMarker = u".mod";
constexpr const char16_t* kStagedSuffix = u".new";

using oru::filesystem::IsPathSeparator;

oru::string16_t Join(const oru::string16_t& folder, const oru::string16_t& name) {
  oru::string16_t joined = folder;
  if (!joined.empty() && joined[joined.size() - 1] != u'\\') joined.push_back(u'\\');
  joined.append(name);
  return joined;
}

oru::string16_t Concat(const oru::string16_t& path, const char16_t* suffix) {
  oru::string16_t joined = path;
  joined.append(suffix);
  return joined;
}

oru::string16_t Expand(oru::IServiceLocator* locator, const char16_t* text) {
  IEnvironment* raw = nullptr;
  oru::CheckResult(oru::GetInterface<IEnvironment>(locator, &raw), kSource, __LINE__);
  const oru::objptr_t<IEnvironment> environment(raw);
  oru::Check(raw != nullptr, kSource, __LINE__);
  oru::string16_t expanded;
  oru::CheckResult(environment->ExpandEnvironmentVars(text, &expanded), kSource, __LINE__);
  // A variable the host does not know stays as written.
  oru::Check(expanded.find(u'%') == oru::string16_t::npos, kSource, __LINE__);
  return expanded;
}

// Relative, without a drive or stream (":") and without ".." components.
bool IsSafeRelativeName(const oru::string16_t& name) {
  if (name.empty() || IsPathSeparator(name[0])) return false;
  if (name.find(u':') != oru::string16_t::npos) return false;
  size_t start = 0;
  // The loop runs one step past the end so that the last component is tested like the others: in
  // "a\.." the component starts at 2 and ends at 4, its length is 2, both characters are dots, and
  // the name is refused. A component such as "..a" has length 3 and passes.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsPathSeparator(name[i])) continue;
    if (i - start == 2 && name[start] == u'.' && name[start + 1] == u'.') return false;
    start = i + 1;
  }
  return true;
}

// The joined path, normalised, lies strictly below the folder.
bool StaysUnder(const oru::string16_t& folder, const oru::string16_t& joined) {
  oru::string16_t base = folder;
  oru::string16_t path = joined;
  oru::filesystem::NormalizePath(base);
  oru::filesystem::NormalizePath(path);
  while (!base.empty() && base[base.size() - 1] == u'\\') base.erase(base.size() - 1);
  return path.size() > base.size() + 1 && path[base.size()] == u'\\' &&
         oru::string16_t(path.data(), base.size()).compare(base.data(), base.size()) == 0;
}

// Folds ASCII letters only and ignores the locale, which is enough for hexadecimal digits.
char FoldCase(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// --- index records ---

namespace {

using oru::SerEndField;
using oru::SerField;
using oru::SerVectorField;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;

}  // namespace

constinit const oru::SerFieldDescriptor kIndexEntryFields[] = {
    SerField(ser_type::kString16, "filename", 0, ORU_SER_OFFSET_SIZE(IndexEntry, filename)),
    SerField(ser_type::kString8, "checksum", 0, ORU_SER_OFFSET_SIZE(IndexEntry, checksum)), SerEndField()};
ORU_PUBLISH_SER_OBJECT(IndexEntry, "updatable_ui::IndexEntry", kIndexEntryFields);

// The two lists have different roles. originalFiles is only compared with the product folder, to
// tell whether the update fits; updateFiles is compared with the extracted folder and also drives
// the rollback copies and the swap. A file named in originalFiles alone is never changed.
constinit const oru::SerFieldDescriptor kUpdateIndexFields[] = {
    SerVectorField(oru::serids::kIndexEntry, "originalFiles", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(UpdateIndex, originalFiles),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<IndexEntry>>::kHelper),
    SerVectorField(oru::serids::kIndexEntry, "updateFiles", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(UpdateIndex, updateFiles),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<IndexEntry>>::kHelper),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(UpdateIndex, "updatable_ui::UpdateIndex", kUpdateIndexFields);

// --- digests ---

oru::string8_t GetFileSha256(oru::ITracer* tracer, const oru::string16_t& path) {
  file_utils::Bytes bytes;
  if (const oru::result_t rc = file_utils::LoadFileContents(path, std::numeric_limits<uint64_t>::max(), bytes);
      oru::Failed(rc)) {
    oru::detail::TraceFailedSucceededCheck(tracer, kSource, __LINE__, "file_utils::LoadFileContents(path, bytes)", rc);
    return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    oru::detail::TraceFailedSucceededCheck(tracer, kSource, __LINE__, "EVP_Digest(bytes, sha256)", oru::eUnexpected);
    return {};
  }
  return ::win32::text::HexBytesText<oru::string8_t>(digest, length, ::win32::text::HexCase::kUpper);
}

// Letter case is ignored because GetFileSha256 writes uppercase while an index may hold lowercase:
// "3fa" matches "3FA".
bool DigestsMatch(const oru::string8_t& a, const oru::string8_t& b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// --- the storage ---

UiUpdateStorage::UiUpdateStorage(oru::IServiceLocator* locator, oru::ITracer* tracer,
                                 const oru::string16_t& content_id)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_content_id(content_id) {
  m_product_folder = Expand(locator, u"%ProductFolder%");
  m_storage_folder = Join(Join(Expand(locator, u"%DataFolder%"), kStorageRoot), m_content_id);
  // Creating the extracted folder with its parents also creates the storage folder, where the
  // package belongs. MakeFolder later adds a single level and relies on these parents. A failure
  // here throws, so a constructed object has had its folders created.
  oru::CheckResult(
      oru::filesystem::CreateDirectoryRecursive(oru::filesystem::MakeExtendedLengthPath(GetUpdateStoragePath(kExtractedName))),
      kSource, __LINE__);
}

oru::string16_t UiUpdateStorage::GetUpdateStoragePath(const char16_t* name) const {
  if (name == nullptr) return m_storage_folder;
  return Join(m_storage_folder, name);
}

oru::string16_t UiUpdateStorage::GetPackagePath() const { return GetUpdateStoragePath(kPackageName); }

oru::string8_t UiUpdateStorage::GetPackageHash() const { return GetFileSha256(m_tracer.get(), GetPackagePath()); }

// The steps run from harmless to risky, and every return of kFailed means that the product files
// are as they were. kFailedRestored means that some were changed and all have been put back;
// kFailedRestoreAtReboot means that the restore did not complete and was left to the next boot.
UiUpdateApplyResult UiUpdateStorage::Apply() {
  ORU_TRACE(m_tracer.get(), 700, << "Try apply update from " << m_content_id);
  if (!Unpack()) return UiUpdateApplyResult::kFailed;
  const oru::string16_t extracted = GetUpdateStoragePath(kExtractedName);
  UpdateIndex index;
  if (const oru::result_t rc = ReadIndex(extracted, index); oru::Failed(rc)) {
    ORU_TRACE(m_tracer.get(), 300, << "Failed to read index, rc " << oru::detail::HexValue32(rc));
    return UiUpdateApplyResult::kFailed;
  }
  // Ties the package to the product state it was built for. Once an update has changed a file
  // listed here, its digest differs and a second Apply ends with kFailed.
  if (!CheckFiles(index.originalFiles, m_product_folder)) {
    ORU_TRACE(m_tracer.get(), 300, << "Can't apply update to current product");
    return UiUpdateApplyResult::kFailed;
  }
  if (!CheckFiles(index.updateFiles, extracted)) {
    ORU_TRACE(m_tracer.get(), 300, << "Update files invalid");
    return UiUpdateApplyResult::kFailed;
  }
  // Comes after both digest checks because it discards earlier rollback copies: a package refused
  // above leaves them in place, and the new copies are taken from files that have just been
  // compared.
  if (!PrepareRollback(index)) {
    ORU_TRACE(m_tracer.get(), 300, << "Failed to prepare rollback");
    return UiUpdateApplyResult::kFailed;
  }
  const ReplaceOutcome outcome = ReplaceFiles(index, extracted, kApplyMarker);
  if (outcome == ReplaceOutcome::kReplaced) return UiUpdateApplyResult::kApplied;
  ORU_TRACE(m_tracer.get(), 300, << "Failed to replace files");
  // No product file changed: nothing to restore.
  if (outcome == ReplaceOutcome::kUntouched) return UiUpdateApplyResult::kFailed;
  return RestoreFromRollback(index) == oru::sOk ? UiUpdateApplyResult::kFailedRestored
                                                : UiUpdateApplyResult::kFailedRestoreAtReboot;
}

oru::result_t UiUpdateStorage::Rollback() {
  UpdateIndex index;
  if (const oru::result_t rc = ReadIndex(GetUpdateStoragePath(kExtractedName), index); oru::Failed(rc)) {
    ORU_TRACE(m_tracer.get(), 300, << "Failed to read index, rc " << oru::detail::HexValue32(rc));
    // Differs from the two results of RestoreFromRollback, sOk and sFalse. It is not negative, so
    // a test for negative results does not catch it and callers have to compare the value.
    return 2;
  }
  return RestoreFromRollback(index);
}

// A failure is only traced. Afterwards Rollback has no index or copies to work from, and a restore
// waiting for a reboot would lose its source files, so call this only when neither is needed.
void UiUpdateStorage::RemoveData() {
  ORU_TRACE(m_tracer.get(), 700, << "Removing data for " << m_content_id);
  oru::string16_t folder;
  oru::result_t rc = oru::filesystem::TryMakeExtendedLengthPath(m_storage_folder, folder);
  if (oru::Succeeded(rc)) rc = error_report::RemoveDirectoryRecursive(folder);
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedSucceededCheck(m_tracer.get(), kSource, __LINE__,
                                           "error_report::RemoveDirectoryRecursive(storagePath)", rc);
  }
}

bool UiUpdateStorage::MakeFolder(const oru::string16_t& folder) {
  if (::win32::CreateDirectoryW(folder.c_str(), nullptr)) return true;
  const ::win32::DWORD error = ::win32::GetLastError();
  // An existing folder counts as success, which keeps the call repeatable. The error code is read
  // straight after the failed call, before another system call can overwrite it.
  if (error == ::win32::kErrorAlreadyExists) return true;
  ORU_TRACE(m_tracer.get(), 300, << "Failed to create directory " << folder << ", rc: "
                                 << oru::detail::HexValue32(oru::windows::ResultFromWin32Error(error)));
  return false;
}

bool UiUpdateStorage::Unpack() {
  const oru::string16_t package = GetPackagePath();
  const oru::string16_t extracted = GetUpdateStoragePath(kExtractedName);
  ORU_TRACE(m_tracer.get(), 700, << "Extracting update from " << package << " to " << extracted);
  // What an earlier run unpacked must not mix with this package.
  error_report::RemoveDirectoryRecursive(extracted);
  // The folder itself went with the removal above, so it has to be made again before unpacking.
  if (!MakeFolder(extracted) || !zipper::UnzipToFolder(package, extracted)) {
    ORU_TRACE(m_tracer.get(), 300, << "Failed to extract update from " << package << " to " << extracted);
    return false;
  }
  return true;
}

// Goes from file to JSON storage to deserialized object, taking the file factory, the JSON factory
// and the serializer from the locator in turn. Each raw pointer is put into its holder before the
// result is checked, so early returns release it, and a success without an interface becomes
// eNoInterface. After a failure the index may be partly filled and must not be used.
oru::result_t UiUpdateStorage::ReadIndex(const oru::string16_t& folder, UpdateIndex& index) {
  const oru::string16_t path = Join(folder, kIndexName);
  oru::IFileFactory* raw_files = nullptr;
  oru::result_t rc = oru::GetInterface<oru::IFileFactory>(m_locator.get(), &raw_files);
  const oru::objptr_t<oru::IFileFactory> files(raw_files);
  if (oru::Succeeded(rc) && !files) rc = oru::eNoInterface;
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedSucceededCheck(m_tracer.get(), kSource, __LINE__, "oru::GetInterface(sl, fileFactory)", rc);
    return rc;
  }
  oru::objptr_t<oru::IIO> file;
  // Sharing for reading only keeps other processes from writing to the index while it is being
  // parsed.
  rc = files->Open(path.c_str(), oru::IFileFactory::kRead, ::win32::FILE_SHARE_READ, ::win32::OPEN_EXISTING,
                   ::win32::FILE_ATTRIBUTE_NORMAL, file.put());
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedSucceededCheck(m_tracer.get(), kSource, __LINE__, "fileFactory->Open(indexPath, read)", rc);
    return rc;
  }
  oru::IJsonStorageFactory2* raw_json = nullptr;
  rc = oru::GetInterface<oru::IJsonStorageFactory2>(m_locator.get(), &raw_json);
  const oru::objptr_t<oru::IJsonStorageFactory2> json(raw_json);
  if (oru::Succeeded(rc) && !json) rc = oru::eNoInterface;
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedSucceededCheck(m_tracer.get(), kSource, __LINE__, "oru::GetInterface(sl, jsonFactory)", rc);
    return rc;
  }
  oru::objptr_t<oru::IStorage> storage;
  rc = json->OpenJsonStorage2(file.get(), true, nullptr, true, storage.put());
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedSucceededCheck(m_tracer.get(), kSource, __LINE__,
                                           "jsonFactory->OpenJsonStorage2(file, storage)", rc);
    return rc;
  }
  oru::IStorageSerializer2* raw_serializer = nullptr;
  rc = oru::GetInterface<oru::IStorageSerializer2>(m_locator.get(), &raw_serializer);
  const oru::objptr_t<oru::IStorageSerializer2> serializer(raw_serializer);
  if (oru::Succeeded(rc) && !serializer) rc = oru::eNoInterface;
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedSucceededCheck(m_tracer.get(), kSource, __LINE__, "oru::GetInterface(sl, serializer)", rc);
    return rc;
  }
  const oru::SerObjDescriptor* descriptor = nullptr;
  oru::FindDescriptorBySerId(m_locator.get(), oru::serids::kUpdateIndex, &descriptor);
  // Wraps the caller's index in place, so Deserialize fills that object directly and nothing has
  // to be copied back.
  const oru::anydescrptr_holder_t<> value(&index, descriptor, nullptr);
  oru::objptr_t<oru::IObject> error;
  rc = serializer->Deserialize(&value, storage.get(), 0, error.put());
  if (oru::Failed(rc)) {
    const oru::string16_t text =
        error ? dnx_tools::FormatSerializationError(u"Deserialize", error.get()) : oru::string16_t(u"unknown error");
    ORU_TRACE(m_tracer.get(), 300, << "Failed to deserialize index from " << path << ": " << text);
    return rc;
  }
  // Checked here, so that Apply and Rollback both get the test before any name is joined to a
  // folder and used for a copy, move or delete.
  if (!CheckNames(index)) return oru::eInvalidArgument;
  return oru::sOk;
}

// Every name in both lists is tested against all three folders, because the same name is later
// joined to the product, extracted and rollback folders. One bad name rejects the whole index;
// "..\a.js", for example, already fails on its first component.
bool UiUpdateStorage::CheckNames(const UpdateIndex& index) {
  const oru::string16_t folders[] = {m_product_folder, GetUpdateStoragePath(kExtractedName),
                                     GetUpdateStoragePath(kRollbackName)};
  for (const auto* list : {&index.originalFiles, &index.updateFiles}) {
    for (const IndexEntry& entry : *list) {
      bool safe = IsSafeRelativeName(entry.filename);
      for (const oru::string16_t& folder : folders) safe = safe && StaysUnder(folder, Join(folder, entry.filename));
      if (!safe) {
        ORU_TRACE(m_tracer.get(), 300, << "Unsafe file name in index: " << entry.filename);
        return false;
      }
    }
  }
  return true;
}

// Stops at the first difference. A file that is missing or unreadable yields an empty digest and
// so does not match a written checksum; an empty list passes, as there is nothing to compare.
bool UiUpdateStorage::CheckFiles(const oru::types::vector_t<IndexEntry>& entries, const oru::string16_t& folder) {
  for (const IndexEntry& entry : entries) {
    const oru::string8_t digest = GetFileSha256(m_tracer.get(), Join(folder, entry.filename));
    if (!DigestsMatch(digest, entry.checksum)) {
      ORU_TRACE(m_tracer.get(), 500, << "Hash not match for " << entry.filename << ". Expected " << entry.checksum
                                     << ", calculated " << digest);
      return false;
    }
  }
  return true;
}

// Copies just the files that are about to be replaced. Each of them must already exist in the
// product folder, otherwise the copy fails and Apply stops, so an update can replace files but not
// add new ones.
bool UiUpdateStorage::PrepareRollback(const UpdateIndex& index) {
  const oru::string16_t rollback = GetUpdateStoragePath(kRollbackName);
  error_report::RemoveDirectoryRecursive(rollback);
  if (!MakeFolder(rollback)) return false;
  for (const IndexEntry& entry : index.updateFiles) {
    const oru::string16_t source = Join(m_product_folder, entry.filename);
    const oru::string16_t target = Join(rollback, entry.filename);
    ORU_TRACE(m_tracer.get(), 700, << "Creating rollback for " << source);
    // The last argument makes the copy fail when the target exists, so a name listed twice is
    // caught at its second copy, before any product file is touched.
    if (!::win32::CopyFileW(source.c_str(), target.c_str(), ::win32::kTrue)) {
      ORU_TRACE(m_tracer.get(), 300, << "Failed to copy " << source << " to " << target << ", rc "
                                     << oru::detail::HexValue32(oru::windows::ResultFromLastError()));
      return false;
    }
  }
  return true;
}

// Swaps by renaming, in two passes. With the .unmod marker, the new a.js is first copied to
// a.js.new; then a.js becomes a.js.unmod and a.js.new becomes a.js. kReplaced means that every
// file was swapped, kUntouched that the product is as before, and kInterrupted that at least one
// file was swapped or is missing from its name. The source folder is only read, so it can serve
// again after a failure.
UiUpdateStorage::ReplaceOutcome UiUpdateStorage::ReplaceFiles(const UpdateIndex& index, const oru::string16_t& from,
                                                              const char16_t* marker) {
  // Every new file beside its target first, so that a failed copy changes no
  // product file.
  bool staged = true;
  for (const IndexEntry& entry : index.updateFiles) {
    const oru::string16_t source = Join(from, entry.filename);
    // The copy refuses to overwrite, so a staged file left by an earlier run is deleted first.
    const oru::string16_t fresh = Concat(Join(m_product_folder, entry.filename), kStagedSuffix);
    ::win32::DeleteFileW(fresh.c_str());
    if (!::win32::CopyFileW(source.c_str(), fresh.c_str(), ::win32::kTrue)) {
      ORU_TRACE(m_tracer.get(), 300, << "Failed to copy " << source << " to " << fresh);
      staged = false;
      break;
    }
  }
  // Starting from the staging result makes the loop below skip every rename when a copy failed.
  bool replaced = staged;
  // Tells the two failures apart. If the second of three files fails, the first has already set
  // this and the outcome is kInterrupted; if the first fails and goes back to its name, it stays
  // false and the outcome is kUntouched.
  bool changed = false;
  for (size_t i = 0; replaced && i < index.updateFiles.size(); ++i) {
    const oru::string16_t product = Join(m_product_folder, index.updateFiles[i].filename);
    const oru::string16_t fresh = Concat(product, kStagedSuffix);
    const oru::string16_t aside = Concat(product, marker);
    ORU_TRACE(m_tracer.get(), 700, << "Replacing " << product << " with " << Join(from, index.updateFiles[i].filename));
    ::win32::DeleteFileW(aside.c_str());
    // Without flags the move does not replace an existing file, which is why the old aside file is
    // deleted just before. Both names are in the same folder, so this is a plain rename.
    if (!::win32::MoveFileExW(product.c_str(), aside.c_str(), 0)) {
      ORU_TRACE(m_tracer.get(), 300, << "Failed to rename " << product << " to " << aside);
      replaced = false;
      break;
    }
    if (!::win32::MoveFileExW(fresh.c_str(), product.c_str(), 0)) {
      ORU_TRACE(m_tracer.get(), 300, << "Failed to rename " << fresh << " to " << product);
      // The product file goes back to its name rather than stay missing.
      if (!::win32::MoveFileExW(aside.c_str(), product.c_str(), 0)) {
        ORU_TRACE(m_tracer.get(), 300, << "Failed to rename " << aside << " to " << product);
        // No new file is in place, but the product file is now missing from its name, so a restore
        // is needed all the same.
        changed = true;
      }
      replaced = false;
      break;
    }
    changed = true;
    // Listed only once nothing moves it back: a boot must never delete the
    // one copy of a product file.
    if (!::win32::MoveFileExW(aside.c_str(), nullptr, ::win32::MOVEFILE_DELAY_UNTIL_REBOOT)) {
      ORU_TRACE(m_tracer.get(), 300, << "Failed to mark " << aside << " for deletion: " << ::win32::GetLastError());
    }
  }
  if (replaced) return ReplaceOutcome::kReplaced;
  // Removes staged files that were not renamed into place. Some may never have been created, so
  // the result of the delete is ignored.
  for (const IndexEntry& entry : index.updateFiles) {
    ::win32::DeleteFileW(Concat(Join(m_product_folder, entry.filename), kStagedSuffix).c_str());
  }
  return changed ? ReplaceOutcome::kInterrupted : ReplaceOutcome::kUntouched;
}

// Puts back every file in updateFiles, not just those that were swapped: if an update stopped at
// the third of five, all five are replaced with their rollback copies. sOk means that this is
// done; any other outcome, even kUntouched, schedules the work for the next boot and returns
// sFalse.
oru::result_t UiUpdateStorage::RestoreFromRollback(const UpdateIndex& index) {
  const oru::string16_t rollback = GetUpdateStoragePath(kRollbackName);
  ORU_TRACE(m_tracer.get(), 700, << "Try rollback " << m_content_id << " using " << rollback);
  if (ReplaceFiles(index, rollback, kRestoreMarker) == ReplaceOutcome::kReplaced) return oru::sOk;
  ScheduleRestoreAtReboot(index);
  return oru::sFalse;
}

// Registers the moves and returns; the traces here tell only whether registering worked, not how
// the moves end at boot. The rollback folder has to survive until then.
void UiUpdateStorage::ScheduleRestoreAtReboot(const UpdateIndex& index) {
  ORU_TRACE(m_tracer.get(), 300, << "Try to do rollback on reboot");
  const oru::string16_t rollback = GetUpdateStoragePath(kRollbackName);
  // A boot-time move never replaces, so each product file is moved aside
  // first, and moved back when its copy did not take its place; whatever
  // stands in the way keeps its place and nothing is lost.
  auto mark = [&](const oru::string16_t& path) {
    if (!::win32::MoveFileExW(path.c_str(), nullptr, ::win32::MOVEFILE_DELAY_UNTIL_REBOOT)) {
      ORU_TRACE(m_tracer.get(), 300, << "Failed to mark " << path << " for deletion: " << ::win32::GetLastError());
    }
  };
  auto move = [&](const oru::string16_t& source, const oru::string16_t& target) {
    if (!::win32::MoveFileExW(source.c_str(), target.c_str(), ::win32::MOVEFILE_DELAY_UNTIL_REBOOT)) {
      ORU_TRACE(m_tracer.get(), 300, << "Failed to move " << source << " to " << target
                                     << " on reboot: " << ::win32::GetLastError());
    }
  };
  for (const IndexEntry& entry : index.updateFiles) {
    const oru::string16_t product = Join(m_product_folder, entry.filename);
    const oru::string16_t aside = Concat(product, kRestoreMarker);
    // Windows carries these requests out in the order they were made, so the five calls must keep
    // their sequence. This one clears an old .mod file that would block the next move.
    mark(aside);
    move(product, aside);
    // If the product file was already missing, the move before this one does nothing and the
    // rollback copy simply takes the free name.
    move(Join(rollback, entry.filename), product);
    // Normally the copy is in place, this move fails because its target exists, and the next
    // request deletes the aside file. If the copy was missing, the name is free, the aside file
    // returns to it, and the deletion finds nothing.
    move(aside, product);
    mark(aside);
  }
}

}  // namespace updates
