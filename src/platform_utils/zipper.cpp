#include "platform_utils/zipper.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <new>
#include <typeinfo>

#include "platform_utils/archive_entry_path.h"
#include "platform_utils/file.h"
#include "platform_utils/path_helpers.h"
#include "runtime/module_tracer.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "win32/clock.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/last_error.h"
#include "win32/time_zone.h"
#include "win32/zip_file_funcs.h"

namespace zipper {
namespace {

constexpr const char* kSource = "zad_platform/src/common/platform_utils/zipper";
constexpr uint32_t kBlockSize = 4096;
constexpr int kSourceFailed = -1;
constexpr int kFileFailed = -104;
constexpr char kMetadataName[] = "metadata.json";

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

// minizip takes the DOS form as given unless it is 0, when it makes one of
// the calendar fields; a month of -1 makes that 0 too: no date.
zip_fileinfo FileInfo(uint32_t dos_date_time) noexcept {
  zip_fileinfo info{};
  info.dosDate = dos_date_time;
  if (dos_date_time == 0) info.tmz_date.tm_mon = static_cast<uInt>(-1);
  return info;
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
  zlib_filefunc64_def functions{};
  ::win32::FillFileFunc64W(&functions);
  m_archive = zipOpen2_64(path.c_str(), exists ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE, nullptr, &functions);
  return m_archive != nullptr;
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

bool ZipWriter::WriteEntry(const std::string& name, uint32_t dos_date_time, void* source, const FileRange& range) {
  const zip_fileinfo info = FileInfo(dos_date_time);
  const int opened = zipOpenNewFileInZip3_64(m_archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                             m_level == 0 ? 0 : Z_DEFLATED, m_level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                             Z_DEFAULT_STRATEGY, nullptr, 0, NeedsZip64(range.length) ? 1 : 0);
  m_last_error = opened;
  if (opened != 0) return false;
  const bool copied = CopyFileRange(source, range);
  // A partial entry stays in the archive.
  const int closed = zipCloseFileInZip(m_archive);
  if (m_archive != nullptr && m_last_error == 0 && closed != 0) m_last_error = closed;
  return copied && closed == 0;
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
    if (read == 0) break;  // the range reaches past the end of the file
    m_last_error = zipWriteInFileInZip(m_archive, buffer, read);
    copied += read;
  }
  return m_last_error == 0;
}

bool ZipWriter::AddMetadata(const void* bytes, uint32_t size) {
  if (!Usable()) return false;
  ::win32::FILETIME now{};
  ::win32::GetSystemTimeAsFileTime(&now);
  const zip_fileinfo info = FileInfo(DosDateTime(now));
  const int opened = zipOpenNewFileInZip3_64(m_archive, kMetadataName, &info, nullptr, 0, nullptr, 0, nullptr,
                                             m_level == 0 ? 0 : Z_DEFLATED, m_level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                             Z_DEFAULT_STRATEGY, nullptr, 0, NeedsZip64(size) ? 1 : 0);
  m_last_error = opened;
  if (opened != 0) return false;
  const int written = zipWriteInFileInZip(m_archive, bytes, size);
  const int closed = zipCloseFileInZip(m_archive);
  m_last_error = written != 0 ? written : closed;
  return written == 0 && closed == 0;
}

bool ZipWriter::Close() {
  if (m_archive == nullptr) return true;
  const int closed = zipClose(m_archive, nullptr);
  m_last_error = closed;
  m_archive = nullptr;
  return closed == 0;
}

int UnzipCurrentFile(void* archive, const oru::string16_t& destination_path) {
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
  uint8_t buffer[kBlockSize];
  for (;;) {
    const int got = unzReadCurrentFile(archive, buffer, kBlockSize);
    if (got < 0) return got;
    if (got == 0) return 0;
    const uint32_t to_write = static_cast<uint32_t>(got);
    uint32_t written = 0;
    if (file.Write(buffer, to_write, written) < 0 || written != to_write) {
      TraceFalse(180,
                 "ORU_SUCCEEDED(file.Write(buffer, bytesToWrite, bytesWritten)) && (bytesToWrite == bytesWritten)");
      return kFileFailed;
    }
  }
}

bool UnzipToFolder(const oru::string16_t& archive, const oru::string16_t& destination) {
  zlib_filefunc64_def functions{};
  ::win32::FillFileFunc64W(&functions);
  unzFile unzip = unzOpen2_64(archive.c_str(), &functions);
  if (unzip == nullptr) {
    TraceFalse(196, "unzipFile.IsValid()");
    return false;
  }
  struct Closer {
    unzFile file;
    ~Closer() { unzClose(file); }
  } closer{unzip};
  // Stops at the failing step with its trace; the entry is closed.
  auto stop = [&](int32_t line, const char* expression) {
    TraceFalse(line, expression);
    unzCloseCurrentFile(unzip);
    return false;
  };
  try {
    int rc = unzGoToFirstFile(unzip);
    while (rc == UNZ_OK) {
      if (unzOpenCurrentFile(unzip) != UNZ_OK) {
        TraceFalse(203, "(0) == unzOpenCurrentFile(unzipFile)");
        return false;
      }
      unz_file_info64 info{};
      if (unzGetCurrentFileInfo64(unzip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return stop(208, "(0) == unzGetCurrentFileInfo64(unzipFile, &fileInfo, nullptr, 0, nullptr, 0, nullptr, 0)");
      }
      std::string name(info.size_filename + 1, '\0');
      if (unzGetCurrentFileInfo64(unzip, nullptr, &name[0], info.size_filename, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return stop(214,
                    "(0) == unzGetCurrentFileInfo64(unzipFile, nullptr, &fileName[0], fileInfo.size_filename, "
                    "nullptr, 0, nullptr, 0)");
      }
      name.resize(info.size_filename);
      // Names are read in the code page the writer uses, UTF-8.
      oru::string16_t wide_name;
      if (oru::text::Convert(name.data(), name.data() + name.size(), wide_name) < 0) {
        return stop(222, "ORU_SUCCEEDED(oru::text::Convert(fileName))");
      }
      // The name comes from outside: it must stay below the destination.
      oru::string16_t path;
      if (!archive_paths::MakeEntryPath(destination, wide_name, archive_paths::EntryPathRules{}, path)) {
        return stop(228, "archive_paths::MakeEntryPath(destinationFolder, fileName, rules, destinationFilePath)");
      }
      if (UnzipCurrentFile(unzip, path) != 0) {
        return stop(233,
                    "(0) == UnzipCurrentFile(unzipFile, oru::filesystem::PathAppend(destinationFilePath, "
                    "fileName.c_str()))");
      }
      unzCloseCurrentFile(unzip);
      rc = unzGoToNextFile(unzip);
    }
    return rc == UNZ_END_OF_LIST_OF_FILE;
  } catch (...) {
    unzCloseCurrentFile(unzip);
    return false;
  }
}

}  // namespace zipper
