// ZIP archives: writing files, byte ranges of files ("chunks") and a JSON
// metadata entry, and extracting an archive into a folder. The container,
// deflate, bzip2 and ZIP64 (sizes, offsets and entry counts) come from
// libarchive, reading and writing through the file calls of the Windows
// layer (16-bit paths).
//
// Entries are named in the current code page (UTF-8), dated in local DOS
// time (the source's last write; "metadata.json" the time of writing; 0 when
// the time cannot be read, which the format keeps as its first day,
// 1980-01-01), stored at level 0 and deflated at levels 1 to 9, and carry
// ZIP64 information when their data is 0xFFFFFFFF bytes or more; past 65 535
// entries the archive ends with the ZIP64 end records.
//
// Threading: a writer and an extraction run on their caller's thread; the
// cancellation predicate is called there before each block of 4096 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform_utils/archive_staging.h"
#include "runtime/basic_string.h"

namespace zipper {

struct FileRange {
  uint64_t offset;
  uint64_t length;
};

inline constexpr uint64_t kZip64Threshold = 0xFFFFFFFF;
inline constexpr bool NeedsZip64(uint64_t length) noexcept { return length >= kZip64Threshold; }

// The file's last write as local DOS date (high 16 bits) and time (low 16
// bits); 0 when it cannot be read.
uint32_t GetFileDosDateTime(const oru::string16_t& path) noexcept;

class ZipWriter {
 public:
  // The predicate (may be empty) answers true to stop.
  explicit ZipWriter(int32_t compression_level = 0, std::function<bool()> cancel = {});
  // Closes an archive still open.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  void SetCompressionLevel(int32_t level) noexcept { m_level = level; }
  void SetCancellationPredicate(std::function<bool()> cancel) { m_cancel = std::move(cancel); }

  // Adds to the archive at `path` when one exists there, else creates it.
  // An existing archive is copied entry by entry into a new file beside it,
  // which replaces it at Close; one that cannot be read fails the Open.
  bool Open(const oru::string16_t& path);
  // The whole file as one entry named `name`, or the file's own name when
  // that is null or empty. A file that is not there gives false and leaves
  // the writer usable.
  bool AddFile(const oru::string16_t& path, const char16_t* name);
  // One entry per range: the whole file's name when `whole_file`, else
  // name + ".chunk" + the range's index. A range past the end of the file
  // gives a shorter entry. False once anything failed; a name that does not
  // convert throws std::bad_cast.
  bool AddFileRanges(const oru::string16_t& path, const char16_t* name, const FileRange* ranges, uint32_t count,
                     bool whole_file);
  // The entry "metadata.json" holding the bytes.
  bool AddMetadata(const void* bytes, uint32_t size);
  // Writes the central directory of every entry written, the partial one
  // included; true without an archive.
  bool Close();

  // 0, libarchive's result of the last failed call (ARCHIVE_FATAL -30,
  // ARCHIVE_FAILED -25, ARCHIVE_WARN -20), or -1 for a source file that
  // failed or a cancellation. Adds are refused while it is not 0.
  int32_t last_error() const noexcept { return m_last_error; }

 private:
  struct Output;
  bool Usable() const noexcept { return m_archive != nullptr && m_last_error == 0; }
  bool OpenEntry(const std::string& name, int64_t unix_time, bool has_time, uint64_t length);
  bool CloseEntry();
  bool WriteEntry(const std::string& name, uint32_t dos_date_time, void* source, const FileRange& range);
  bool CopyFileRange(void* source, const FileRange& range);
  bool CopyExisting(const oru::string16_t& path);

  void* m_archive = nullptr;
  Output* m_output = nullptr;
  int32_t m_last_error = 0;
  int32_t m_level;
  std::function<bool()> m_cancel;
};

// What an extraction may write: an archive from outside must not fill the
// disk. Unless given, those the process is configured with (by default 1 GiB
// in all, 200 times the archive's size once past 1 MiB, 100 000 entries).
using ExtractLimits = archive_staging::Limits;

// Extracts every entry into the destination folder; true when all were.
// All or nothing: the entries go into a new folder beside the destination
// (in its parent), which is moved into place once every entry was written
// and checked; on any failure it is removed and the destination is as it
// was. A destination that holds files already takes the extracted ones
// beside them, unless one of them is already there or reaches through a
// link, which fails the extraction before anything is moved.
// An entry whose name is rooted, holds a ":", a ".." component or a NUL, or
// is not valid UTF-8 fails the extraction; so do an entry whose data does
// not match its CRC, a compression method that cannot be decoded, and an
// archive that writes more than the limits allow (traced as such).
bool UnzipToFolder(const oru::string16_t& archive, const oru::string16_t& destination,
                   const ExtractLimits& limits = archive_staging::ConfiguredLimits());

// The entry open in the archive (libarchive's reader) into the file at the
// path, its folders made first; a path ending with a separator is a folder
// entry. 0, -104 when the file failed to be created or written, else the
// failing read's code (a CRC mismatch or an undecodable method among them).
int UnzipCurrentFile(void* archive, const oru::string16_t& destination_path);

}  // namespace zipper
