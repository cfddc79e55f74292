// ZIP archives: writing files, byte ranges of files ("chunks") and a JSON
// metadata entry, and extracting an archive into a folder. The container,
// deflate and ZIP64 come from minizip, reading and writing through the file
// calls of the Windows layer (16-bit paths).
//
// Entries are named in the current code page (UTF-8), dated in local DOS
// time (the source's last write; "metadata.json" the time of writing; 0 when
// the time cannot be read), stored at level 0 and deflated at levels 1 to 9,
// and carry ZIP64 information when their data is 0xFFFFFFFF bytes or more.
//
// Threading: a writer and an extraction run on their caller's thread; the
// cancellation predicate is called there before each block of 4096 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

  // 0, minizip's result of the last failed call, or -1 for a source file
  // that failed or a cancellation. Adds are refused while it is not 0.
  int32_t last_error() const noexcept { return m_last_error; }

 private:
  bool Usable() const noexcept { return m_archive != nullptr && m_last_error == 0; }
  bool WriteEntry(const std::string& name, uint32_t dos_date_time, void* source, const FileRange& range);
  bool CopyFileRange(void* source, const FileRange& range);

  void* m_archive = nullptr;
  int32_t m_last_error = 0;
  int32_t m_level;
  std::function<bool()> m_cancel;
};

// Extracts every entry into the destination folder; true when all were.
// An entry whose name is rooted, holds a ":" or a ".." component, or would
// pass through a link below the destination is not extracted and ends the
// walk with false; so does a name that is not valid UTF-8, and a file of an
// entry's name that is already there (files are never overwritten). Entries
// extracted before a failure stay.
bool UnzipToFolder(const oru::string16_t& archive, const oru::string16_t& destination);

// The entry open in the archive (minizip's unzFile) into the file at the
// path, its folders made first; a path ending with a separator is a folder
// entry. 0, -104 when the file failed to be created or written, else the
// failing read's code.
int UnzipCurrentFile(void* archive, const oru::string16_t& destination_path);

}  // namespace zipper
