#include "platform_utils/zipper.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>
#include <vector>

#include "platform_utils/archive_entry_path.h"
#include "platform_utils/archive_staging.h"
#include "platform_utils/file.h"
#include "platform_utils/path_helpers.h"
#include "runtime/module_tracer.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "win32/files/files.h"
#include "win32/files/move_file.h"
#include "win32/processes/handles.h"
#include "win32/system/clock.h"
#include "win32/system/guid.h"
#include "win32/system/last_error.h"
#include "win32/system/time_zone.h"

namespace zipper {
namespace {

constexpr const char* kSource = "zad_platform/src/common/platform_utils/zipper";
constexpr uint32_t kBlockSize = 4096;
constexpr int kSourceFailed = -1;
constexpr int kFileFailed = -104;
constexpr int kOverLimit = -105;
constexpr char kMetadataName[] = "metadata.json";
// FILETIME of 1970-01-01, in 100 ns units.
constexpr uint64_t kUnixEpoch = 116444736000000000ull;

using oru::detail::CheckLocation;

oru::ITracer* Tracer() noexcept { return oru::detail::GetModuleTracerHolder().get(); }

void TraceFalse(int32_t line, const char* expression) noexcept {
  const CheckLocation location{kSource, line, expression, "bool"};
  ORU_TRACE(Tracer(), 300, << location << "result = false");
}

uint32_t DosDateTime(const ::win32::FILETIME& utc) noexcept {
  ::win32::FILETIME local{};
  ::win32::WORD date = 0;
  ::win32::WORD time = 0;
  if (!::win32::FileTimeToLocalFileTime(&utc, &local) || !::win32::FileTimeToDosDateTime(&local, &date, &time)) {
    return 0;
  }
  return (static_cast<uint32_t>(date) << 16) | time;
}

int64_t UnixTime(const ::win32::FILETIME& utc) noexcept {
  const uint64_t ticks = (static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
  return ticks < kUnixEpoch ? 0 : static_cast<int64_t>((ticks - kUnixEpoch) / 10000000u);
}

// The text after the last separator, or the whole path.
oru::string16_t FileNameOf(const oru::string16_t& path) {
  const char16_t* first = path.data();
  const char16_t* last = first + path.size();
  const char16_t* name = last;
  while (name != first && !oru::filesystem::IsPathSeparator(name[-1])) --name;
  return oru::string16_t(name, last);
}

std::string ToCodePage(const oru::string16_t& text) {
  oru::string8_t converted;
  const oru::result_t rc = oru::text::detail::ConvertUtf16ToMultiByte(text.data(), text.data() + text.size(), converted);
  if (rc == static_cast<oru::result_t>(0x80000041)) throw std::bad_alloc();
  if (rc < 0) throw std::bad_cast();
  return std::string(converted.data(), converted.size());
}

const char* ErrorText(struct archive* archive) noexcept {
  const char* text = archive_error_string(archive);
  return text != nullptr ? text : "(no text)";
}

// libarchive reads and writes through the layer's files, so that paths keep
// the layer's path model.
struct FileStream {
  oru::filesystem::File file;
  uint8_t buffer[65536];
};

la_ssize_t ReadStream(struct archive*, void* client, const void** data) {
  auto* stream = static_cast<FileStream*>(client);
  uint32_t read = 0;
  if (stream->file.Read(stream->buffer, sizeof stream->buffer, read) < 0) return -1;
  *data = stream->buffer;
  return static_cast<la_ssize_t>(read);
}

la_int64_t SeekStream(struct archive*, void* client, la_int64_t offset, int whence) {
  auto* stream = static_cast<FileStream*>(client);
  const uint32_t origin = whence == SEEK_SET ? ::win32::FILE_BEGIN
                          : whence == SEEK_CUR ? ::win32::FILE_CURRENT
                                               : ::win32::FILE_END;
  uint64_t position = 0;
  if (stream->file.Seek(offset, origin, &position) < 0) return ARCHIVE_FATAL;
  return static_cast<la_int64_t>(position);
}

la_int64_t SkipStream(struct archive* archive, void* client, la_int64_t request) {
  return SeekStream(archive, client, request, SEEK_CUR) < 0 ? 0 : request;
}

la_ssize_t WriteStream(struct archive*, void* client, const void* data, size_t size) {
  auto* file = static_cast<oru::filesystem::File*>(client);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const uint32_t block = static_cast<uint32_t>(std::min<size_t>(size - done, 1u << 20));
    uint32_t written = 0;
    if (file->Write(bytes + done, block, written) < 0 || written != block) return -1;
    done += block;
  }
  return static_cast<la_ssize_t>(size);
}

struct archive* OpenReader(FileStream& stream) {
  struct archive* reader = archive_read_new();
  if (reader == nullptr) return nullptr;
  archive_read_support_format_zip_seekable(reader);
  archive_read_set_read_callback(reader, ReadStream);
  archive_read_set_seek_callback(reader, SeekStream);
  archive_read_set_skip_callback(reader, SkipStream);
  archive_read_set_callback_data(reader, &stream);
  if (archive_read_open1(reader) != ARCHIVE_OK) {
    archive_read_free(reader);
    return nullptr;
  }
  return reader;
}

// ---- the central directory as stored ----------------------------------------
//
// libarchive hands names on as C strings, which end at a NUL, so the names are
// taken from the archive's own records here: what is extracted is named as
// stored, and a name with a NUL is seen.

struct RawEntry {
  std::string name;
  uint64_t local_offset = 0;
  uint64_t size = 0;
  bool nul_in_local_name = false;
};

uint16_t Le16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) noexcept { return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16); }
uint64_t Le64(const uint8_t* p) noexcept { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

bool ReadAt(oru::filesystem::File& file, uint64_t offset, void* buffer, uint32_t size) {
  if (offset > static_cast<uint64_t>(INT64_MAX) || file.Seek(static_cast<int64_t>(offset), ::win32::FILE_BEGIN) < 0) {
    return false;
  }
  uint32_t done = 0;
  while (done < size) {
    uint32_t read = 0;
    if (file.Read(static_cast<uint8_t*>(buffer) + done, size - done, read) < 0 || read == 0) return false;
    done += read;
  }
  return true;
}

constexpr uint64_t kMaxDirectoryBytes = uint64_t{256} << 20;

bool ReadDirectory(oru::filesystem::File& file, uint64_t max_entries, std::vector<RawEntry>& entries) {
  uint64_t file_size = 0;
  if (file.GetSize(file_size) < 0 || file_size < 22) return false;
  const uint32_t tail_size = static_cast<uint32_t>(std::min<uint64_t>(file_size, 22 + 65535 + 20));
  std::vector<uint8_t> tail(tail_size);
  if (!ReadAt(file, file_size - tail_size, tail.data(), tail_size)) return false;
  int64_t eocd = -1;
  for (int64_t i = static_cast<int64_t>(tail_size) - 22; i >= 0; --i) {
    if (Le32(&tail[static_cast<size_t>(i)]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) return false;
  const uint8_t* end = &tail[static_cast<size_t>(eocd)];
  uint64_t count = Le16(end + 10);
  uint64_t directory_size = Le32(end + 12);
  uint64_t directory_offset = Le32(end + 16);
  if (eocd >= 20 && Le32(end - 20) == 0x07064b50) {
    uint8_t record[56];
    if (!ReadAt(file, Le64(end - 20 + 8), record, sizeof record) || Le32(record) != 0x06064b50) return false;
    count = Le64(record + 32);
    directory_size = Le64(record + 40);
    directory_offset = Le64(record + 48);
  }
  if (count > max_entries || directory_size > kMaxDirectoryBytes || directory_offset > file_size ||
      directory_size > file_size - directory_offset) {
    return false;
  }
  std::vector<uint8_t> directory(static_cast<size_t>(directory_size));
  if (directory_size != 0 && !ReadAt(file, directory_offset, directory.data(), static_cast<uint32_t>(directory_size))) {
    return false;
  }
  entries.clear();
  entries.reserve(static_cast<size_t>(count));
  size_t at = 0;
  for (uint64_t n = 0; n < count; ++n) {
    if (directory.size() - at < 46 || Le32(&directory[at]) != 0x02014b50) return false;
    const uint8_t* record = &directory[at];
    const size_t name_length = Le16(record + 28);
    const size_t extra_length = Le16(record + 30);
    const size_t comment_length = Le16(record + 32);
    if (directory.size() - at - 46 < name_length + extra_length + comment_length) return false;
    RawEntry entry;
    entry.name.assign(reinterpret_cast<const char*>(record + 46), name_length);
    entry.size = Le32(record + 24);
    const uint32_t packed = Le32(record + 20);
    entry.local_offset = Le32(record + 42);
    // The ZIP64 field holds, in this order, the values that did not fit.
    for (size_t e = 0; e + 4 <= extra_length;) {
      const uint8_t* field = record + 46 + name_length + e;
      const size_t field_length = Le16(field + 2);
      if (e + 4 + field_length > extra_length) break;
      if (Le16(field) == 0x0001) {
        size_t f = 4;
        auto take = [&](uint64_t& value) {
          if (f + 8 <= 4 + field_length) {
            value = Le64(field + f);
            f += 8;
          }
        };
        uint64_t ignored = 0;
        if (entry.size == 0xFFFFFFFFu) take(entry.size);
        if (packed == 0xFFFFFFFFu) take(ignored);
        if (entry.local_offset == 0xFFFFFFFFu) take(entry.local_offset);
      }
      e += 4 + field_length;
    }
    uint8_t local[30];
    if (!ReadAt(file, entry.local_offset, local, sizeof local) || Le32(local) != 0x04034b50) return false;
    const uint32_t local_name_length = Le16(local + 26);
    std::string local_name(local_name_length, '\0');
    if (local_name_length != 0 && !ReadAt(file, entry.local_offset + 30, &local_name[0], local_name_length)) {
      return false;
    }
    entry.nul_in_local_name = local_name.find('\0') != std::string::npos;
    entries.push_back(std::move(entry));
    at += 46 + name_length + extra_length + comment_length;
  }
  // libarchive walks the entries in the order of their data.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const RawEntry& a, const RawEntry& b) { return a.local_offset < b.local_offset; });
  return true;
}

int ExtractEntry(struct archive* reader, const oru::string16_t& destination_path, archive_staging::Budget* budget,
                 const char* link_target) {
  const char16_t* first = destination_path.data();
  const char16_t* last = first + destination_path.size();
  // Failures here show as the file's creation failing below.
  const oru::filesystem::PathRange parent = oru::filesystem::ParentPathRange(first, last);
  oru::string16_t folder;
  if (oru::filesystem::TryMakeExtendedLengthPath(oru::string16_t(parent.first, parent.last), folder) == 0) {
    oru::filesystem::CreateDirectoryRecursive(folder);
  }
  if (oru::filesystem::EndsWithSeparator(first, last)) return 0;
  oru::filesystem::File file;
  const oru::result_t rc = file.Create(destination_path, oru::file_flags::WriteAccess, oru::file_flags::Create, 0);
  if (rc < 0) {
    oru::detail::TraceFailedResult(
        Tracer(),
        CheckLocation{kSource, 171,
                      "file.Create(destinationFilePath, oru::file_flags::WriteAccess, oru::file_flags::Create, 0)",
                      "ORU_SUCCEEDED(_result)"},
        rc);
    return kFileFailed;
  }
  auto write = [&](const void* bytes, uint32_t size) {
    uint32_t written = 0;
    if (file.Write(bytes, size, written) < 0 || written != size) {
      TraceFalse(180,
                 "ORU_SUCCEEDED(file.Write(buffer, bytesToWrite, bytesWritten)) && (bytesToWrite == bytesWritten)");
      return false;
    }
    return true;
  };
  // A link entry's data is its target, which is what is written.
  if (link_target != nullptr) {
    const uint32_t size = static_cast<uint32_t>(std::strlen(link_target));
    if (budget != nullptr && !budget->Spend(size)) return kOverLimit;
    if (size != 0 && !write(link_target, size)) return kFileFailed;
  }
  uint8_t buffer[kBlockSize];
  for (;;) {
    const la_ssize_t got = archive_read_data(reader, buffer, kBlockSize);
    if (got < 0) {
      ORU_TRACE(Tracer(), 300, << "Cannot read the entry: " << ErrorText(reader));
      return static_cast<int>(got);
    }
    if (got == 0) return 0;
    if (budget != nullptr && !budget->Spend(static_cast<uint64_t>(got))) return kOverLimit;
    if (!write(buffer, static_cast<uint32_t>(got))) return kFileFailed;
  }
}

bool ExtractAll(struct archive* reader, const std::vector<RawEntry>& entries, const oru::string16_t& staged,
                archive_staging::Budget& budget) {
  size_t index = 0;
  for (;;) {
    struct archive_entry* header = nullptr;
    const int next = archive_read_next_header(reader, &header);
    if (next == ARCHIVE_EOF) break;
    // A warning here is a name that does not convert to the locale: the
    // names used are the stored bytes.
    const bool readable = next == ARCHIVE_OK || next == ARCHIVE_WARN;
    if (!readable || index >= entries.size()) {
      if (!readable) ORU_TRACE(Tracer(), 300, << "Cannot read the archive: " << ErrorText(reader));
      TraceFalse(203, "(0) == unzOpenCurrentFile(unzipFile)");
      return false;
    }
    const RawEntry& entry = entries[index++];
    const bool link = archive_entry_filetype(header) == AE_IFLNK;
    if (!link && archive_entry_size_is_set(header) && static_cast<uint64_t>(archive_entry_size(header)) != entry.size) {
      TraceFalse(208, "(0) == unzGetCurrentFileInfo64(unzipFile, &fileInfo, nullptr, 0, nullptr, 0, nullptr, 0)");
      return false;
    }
    if (entry.name.find('\0') != std::string::npos || entry.nul_in_local_name) {
      ORU_TRACE(Tracer(), 300, << "An entry name holds a NUL");
      TraceFalse(214,
                 "(0) == unzGetCurrentFileInfo64(unzipFile, nullptr, &fileName[0], fileInfo.size_filename, "
                 "nullptr, 0, nullptr, 0)");
      return false;
    }
    // Names are read in the code page the writer uses, UTF-8.
    oru::string16_t wide_name;
    if (oru::text::Convert(entry.name.data(), entry.name.data() + entry.name.size(), wide_name) < 0) {
      TraceFalse(222, "ORU_SUCCEEDED(oru::text::Convert(fileName))");
      return false;
    }
    // The name comes from outside: it must stay below the destination.
    oru::string16_t path;
    if (!archive_paths::MakeEntryPath(staged, wide_name, archive_paths::EntryPathRules{}, path)) {
      TraceFalse(228, "archive_paths::MakeEntryPath(destinationFolder, fileName, rules, destinationFilePath)");
      return false;
    }
    const char* target = link ? archive_entry_symlink(header) : nullptr;
    if (ExtractEntry(reader, path, &budget, link && target == nullptr ? "" : target) != 0) {
      TraceFalse(233,
                 "(0) == UnzipCurrentFile(unzipFile, oru::filesystem::PathAppend(destinationFilePath, "
                 "fileName.c_str()))");
      return false;
    }
  }
  if (index != entries.size()) {
    TraceFalse(203, "(0) == unzOpenCurrentFile(unzipFile)");
    return false;
  }
  return true;
}

}  // namespace

uint32_t GetFileDosDateTime(const oru::string16_t& path) noexcept {
  oru::filesystem::File file;
  if (file.Open(path, oru::file_flags::ReadAccess, oru::file_flags::ShareRead | oru::file_flags::ShareWrite,
                oru::file_flags::OpenExisting, 0) < 0) {
    return 0;
  }
  ::win32::FILETIME written{};
  if (file.GetLastWriteTime(written) < 0) return 0;
  return DosDateTime(written);
}

// ---- writing ---------------------------------------------------------------------

struct ZipWriter::Output {
  oru::filesystem::File file;
  // Set when an existing archive is rewritten: the new file replaces it at
  // Close.
  oru::string16_t staged;
  oru::string16_t path;
};

ZipWriter::ZipWriter(int32_t compression_level, std::function<bool()> cancel)
    : m_level(compression_level), m_cancel(std::move(cancel)) {}

ZipWriter::~ZipWriter() { Close(); }

bool ZipWriter::Open(const oru::string16_t& path) {
  ::win32::WIN32_FIND_DATAW data{};
  const ::win32::DWORD error = ::win32::GetLastError();
  const ::win32::HANDLE found = ::win32::FindFirstFileW(path.c_str(), &data);
  const bool exists = found != ::win32::INVALID_HANDLE_VALUE;
  if (exists) ::win32::FindClose(found);
  ::win32::SetLastError(error);
  auto output = std::make_unique<Output>();
  output->path = path;
  if (exists) {
    bool made = false;
    for (int attempt = 0; attempt < 8 && !made; ++attempt) {
      output->staged = path + u".new-" + archive_staging::RandomSuffix();
      made = output->file.Create(output->staged, oru::file_flags::WriteAccess, oru::file_flags::Create, 0) >= 0;
    }
    if (!made) return false;
  } else if (output->file.Create(path, oru::file_flags::WriteAccess, oru::file_flags::CreateAlways, 0) < 0) {
    return false;
  }
  struct archive* writer = archive_write_new();
  if (writer == nullptr) throw std::bad_alloc();
  // Options are taken before the archive opens: the level is the writer's
  // from then on.
  const bool ready = archive_write_set_format_zip(writer) == ARCHIVE_OK &&
                     archive_write_set_bytes_in_last_block(writer, 1) == ARCHIVE_OK &&
                     archive_write_set_format_option(writer, "zip", "compression",
                                                     m_level == 0 ? "store" : "deflate") == ARCHIVE_OK &&
                     (m_level == 0 || archive_write_set_format_option(writer, "zip", "compression-level",
                                                                      std::to_string(m_level).c_str()) == ARCHIVE_OK) &&
                     archive_write_open2(writer, &output->file, nullptr, WriteStream, nullptr, nullptr) == ARCHIVE_OK;
  m_archive = writer;
  m_output = output.release();
  if (ready && (!exists || CopyExisting(path))) return true;
  archive_write_free(writer);
  m_archive = nullptr;
  if (!m_output->staged.empty()) {
    m_output->file.Close();
    ::win32::DeleteFileW(m_output->staged.c_str());
  }
  delete m_output;
  m_output = nullptr;
  return false;
}

// The entries already there, copied in their order with their names, times
// and bytes (compressed again at this writer's level).
bool ZipWriter::CopyExisting(const oru::string16_t& path) {
  auto stream = std::make_unique<FileStream>();
  if (stream->file.Open(path, oru::file_flags::ReadAccess, oru::file_flags::ShareRead, oru::file_flags::OpenExisting,
                        0) < 0) {
    return false;
  }
  std::vector<RawEntry> entries;
  if (!ReadDirectory(stream->file, UINT64_MAX, entries)) return false;
  struct archive* reader = OpenReader(*stream);
  if (reader == nullptr) return false;
  bool ok = true;
  size_t index = 0;
  for (;;) {
    struct archive_entry* header = nullptr;
    const int next = archive_read_next_header(reader, &header);
    if (next == ARCHIVE_EOF) break;
    if ((next != ARCHIVE_OK && next != ARCHIVE_WARN) || index >= entries.size()) {
      ok = false;
      break;
    }
    const RawEntry& entry = entries[index++];
    if (!OpenEntry(entry.name, archive_entry_mtime(header), archive_entry_mtime_is_set(header), entry.size)) {
      ok = false;
      break;
    }
    uint8_t buffer[kBlockSize];
    la_ssize_t got = 0;
    while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
      if (archive_write_data(static_cast<struct archive*>(m_archive), buffer, static_cast<size_t>(got)) != got) break;
    }
    if (got != 0 || !CloseEntry()) {
      ok = false;
      break;
    }
  }
  archive_read_free(reader);
  m_last_error = 0;
  return ok && index == entries.size();
}

bool ZipWriter::AddFile(const oru::string16_t& path, const char16_t* name) {
  if (!Usable()) return false;
  ::win32::WIN32_FIND_DATAW data{};
  const ::win32::DWORD error = ::win32::GetLastError();
  const ::win32::HANDLE found = ::win32::FindFirstFileW(path.c_str(), &data);
  if (found == ::win32::INVALID_HANDLE_VALUE) {
    ::win32::SetLastError(error);
    return false;
  }
  ::win32::FindClose(found);
  const FileRange whole{0, (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
  return AddFileRanges(path, name, &whole, 1, true);
}

bool ZipWriter::AddFileRanges(const oru::string16_t& path, const char16_t* name, const FileRange* ranges,
                              uint32_t count, bool whole_file) {
  if (!Usable()) return false;
  const uint32_t dos_date_time = GetFileDosDateTime(path);
  const std::string base =
      ToCodePage(name != nullptr && name[0] != u'\0' ? oru::string16_t(name) : FileNameOf(path));
  oru::filesystem::File source;
  if (source.Open(path, oru::file_flags::ReadAccess, oru::file_flags::ShareRead | oru::file_flags::ShareWrite,
                  oru::file_flags::OpenExisting, 0) < 0) {
    m_last_error = kSourceFailed;
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const std::string entry = whole_file ? base : base + ".chunk" + std::to_string(i);
    if (!WriteEntry(entry, dos_date_time, &source, ranges[i])) break;
  }
  return m_last_error == 0;
}

bool ZipWriter::OpenEntry(const std::string& name, int64_t unix_time, bool has_time, uint64_t length) {
  auto* writer = static_cast<struct archive*>(m_archive);
  // The size given ahead decides ZIP64: libarchive adds it from 4 GiB on.
  struct archive_entry* entry = archive_entry_new();
  if (entry == nullptr) throw std::bad_alloc();
  archive_entry_copy_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(length));
  // Without a time the format keeps its first day.
  if (has_time) archive_entry_set_mtime(entry, unix_time, 0);
  const int written = archive_write_header(writer, entry);
  archive_entry_free(entry);
  m_last_error = written;
  return written == ARCHIVE_OK;
}

bool ZipWriter::CloseEntry() {
  const int closed = archive_write_finish_entry(static_cast<struct archive*>(m_archive));
  if (m_last_error == 0 && closed != ARCHIVE_OK) m_last_error = closed;
  return closed == ARCHIVE_OK;
}

bool ZipWriter::WriteEntry(const std::string& name, uint32_t dos_date_time, void* source, const FileRange& range) {
  auto& file = *static_cast<oru::filesystem::File*>(source);
  // The entry's size goes ahead of its data: a range past the end of the file
  // ends with the file.
  uint64_t size = 0;
  uint64_t length = range.length;
  if (file.GetSize(size) >= 0) length = range.offset >= size ? 0 : std::min(range.length, size - range.offset);
  ::win32::FILETIME written{};
  const bool has_time = dos_date_time != 0 && file.GetLastWriteTime(written) >= 0;
  if (!OpenEntry(name, has_time ? UnixTime(written) : 0, has_time, length)) return false;
  const bool copied = CopyFileRange(source, FileRange{range.offset, length});
  // A partial entry stays in the archive.
  const bool closed = CloseEntry();
  return copied && closed;
}

bool ZipWriter::CopyFileRange(void* source, const FileRange& range) {
  auto& file = *static_cast<oru::filesystem::File*>(source);
  if (range.offset > static_cast<uint64_t>(INT64_MAX) ||
      file.Seek(static_cast<int64_t>(range.offset), ::win32::FILE_BEGIN) < 0) {
    m_last_error = kSourceFailed;
    return false;
  }
  uint8_t buffer[kBlockSize];
  uint64_t copied = 0;
  while (copied < range.length && m_archive != nullptr && m_last_error == 0) {
    const uint64_t left = range.length - copied;
    const uint32_t block = left < kBlockSize ? static_cast<uint32_t>(left) : kBlockSize;
    if (m_cancel && m_cancel()) {
      m_last_error = kSourceFailed;
      break;
    }
    uint32_t read = 0;
    if (file.Read(buffer, block, read) < 0) {
      m_last_error = kSourceFailed;
      break;
    }
    if (read == 0) break;  // the file got shorter
    const la_ssize_t put = archive_write_data(static_cast<struct archive*>(m_archive), buffer, read);
    if (put != static_cast<la_ssize_t>(read)) m_last_error = put < 0 ? static_cast<int32_t>(put) : ARCHIVE_FATAL;
    copied += read;
  }
  return m_last_error == 0;
}

bool ZipWriter::AddMetadata(const void* bytes, uint32_t size) {
  if (!Usable()) return false;
  ::win32::FILETIME now{};
  ::win32::GetSystemTimeAsFileTime(&now);
  if (!OpenEntry(kMetadataName, UnixTime(now), DosDateTime(now) != 0, size)) return false;
  const la_ssize_t put = archive_write_data(static_cast<struct archive*>(m_archive), bytes, size);
  const int written = put == static_cast<la_ssize_t>(size) ? ARCHIVE_OK : put < 0 ? static_cast<int>(put) : ARCHIVE_FATAL;
  if (written != ARCHIVE_OK) m_last_error = written;
  const bool closed = CloseEntry();
  return written == ARCHIVE_OK && closed;
}

bool ZipWriter::Close() {
  if (m_archive == nullptr) return true;
  auto* writer = static_cast<struct archive*>(m_archive);
  int closed = archive_write_close(writer);
  archive_write_free(writer);
  m_archive = nullptr;
  std::unique_ptr<Output> output(m_output);
  m_output = nullptr;
  output->file.Close();
  if (!output->staged.empty()) {
    if (closed == ARCHIVE_OK &&
        !::win32::MoveFileExW(output->staged.c_str(), output->path.c_str(), ::win32::MOVEFILE_REPLACE_EXISTING)) {
      closed = ARCHIVE_FATAL;
    }
    if (closed != ARCHIVE_OK) ::win32::DeleteFileW(output->staged.c_str());
  }
  m_last_error = closed;
  return closed == ARCHIVE_OK;
}

// ---- extracting ------------------------------------------------------------------

int UnzipCurrentFile(void* archive, const oru::string16_t& destination_path) {
  return ExtractEntry(static_cast<struct archive*>(archive), destination_path, nullptr, nullptr);
}

bool UnzipToFolder(const oru::string16_t& archive, const oru::string16_t& destination, const ExtractLimits& limits) {
  try {
    auto stream = std::make_unique<FileStream>();
    std::vector<RawEntry> entries;
    uint64_t archive_size = 0;
    if (stream->file.Open(archive, oru::file_flags::ReadAccess, oru::file_flags::ShareRead,
                          oru::file_flags::OpenExisting, 0) < 0 ||
        stream->file.GetSize(archive_size) < 0 ||
        !ReadDirectory(stream->file, limits.max_entries, entries) || stream->file.Seek(0, ::win32::FILE_BEGIN) < 0) {
      TraceFalse(196, "unzipFile.IsValid()");
      return false;
    }
    struct archive* reader = OpenReader(*stream);
    if (reader == nullptr) {
      TraceFalse(196, "unzipFile.IsValid()");
      return false;
    }
    struct Closer {
      struct archive* reader;
      ~Closer() { archive_read_free(reader); }
    } closer{reader};
    const oru::string16_t target = archive_staging::WithoutTrailingSeparators(destination);
    oru::string16_t staged;
    if (!archive_staging::MakeStagingFolder(target, staged, Tracer())) return false;
    archive_staging::Budget budget(limits, archive_size, Tracer());
    bool done = false;
    try {
      done = ExtractAll(reader, entries, staged, budget) &&
             archive_staging::MoveIntoPlace(staged, target, archive_staging::Existing::kRefuse, Tracer());
    } catch (...) {
      done = false;
    }
    // Whatever was not moved goes; a merge leaves empty folders behind.
    archive_staging::RemoveStaging(staged);
    return done;
  } catch (...) {
    return false;
  }
}

}  // namespace zipper
