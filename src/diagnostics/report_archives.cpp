// The packing stage of a sending: which archives a sending makes, which
// files go into each in which order and under which names, large traces cut
// into chunk entries, and the "metadata.json" entry.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/json_helpers.h"
#include "diagnostics/error_reports_sender.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/report_files.h"
#include "platform_utils/scoped_thread_priority.h"
#include "runtime/boundary.h"
#include "runtime/descriptor_lookup.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/security/token.h"

namespace error_reporting {

namespace {

constexpr int kBelowNormalPriority = -1;
constexpr size_t kReadBlock = 1 << 20;

// An archive is made when a file of a type in condition is present, and then takes the files whose
// type meets mask. The masks overlap: a file of type 0x10 goes into both the dump and the bsod
// archive when both are made. The last two fields only travel on into the ReportArchive.
struct ArchiveRow {
  uint32_t condition;
  const char16_t* base;
  uint32_t mask;
  uint32_t file_types;
  int32_t report_type;
};

constexpr ArchiveRow kArchiveRows[] = {
    {report_file_type::Dump | report_file_type::Etl, u"dump", 0x2F0095, 0x81, 1},
    {report_file_type::Bsod, u"bsod", 0x30016, 0x2, 2},
    {report_file_type::TfuInstall | report_file_type::TfuClean, u"tfu", 0x60, 0x60, 3},
};

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

const char16_t* EntryName(const ReportFileToSend& file) {
  return file.nameInArchive.empty() ? nullptr : file.nameInArchive.c_str();
}

// The type must be exactly Trace, and the suffix is compared case-sensitively. The length check
// comes first, or path.size() - 7 would wrap for a shorter path.
bool IsDriverTraceFile(const ReportFileToSend& file) {
  constexpr std::u16string_view kSuffix = u"DRV.log";
  const std::u16string_view path(file.info.path.c_str(), file.info.path.size());
  return file.info.type == report_file_type::Trace && path.size() >= kSuffix.size() &&
         path.substr(path.size() - kSuffix.size()) == kSuffix;
}

using oru::SerEndField;
using oru::SerField;
namespace ser_type = oru::ser_type;

constinit const oru::SerFieldDescriptor kFeedbackMetadataFields[] = {
    SerField(ser_type::kString16, "problemDescription", 0, ORU_SER_OFFSET_SIZE(FeedbackMetadata, problemDescription)),
    SerField(ser_type::kString8, "problemType", 0, ORU_SER_OFFSET_SIZE(FeedbackMetadata, problemType)),
    SerField(ser_type::kString16, "problemTitle", 0, ORU_SER_OFFSET_SIZE(FeedbackMetadata, problemTitle)),
    SerEndField()};

}  // namespace

ORU_PUBLISH_SER_OBJECT(FeedbackMetadata, "FeedbackMetadata", kFeedbackMetadataFields);

// Send types 0, 1 and 3 give one archive, the others one per matching row. With reportsFileName
// set, the archive is created at that path as the caller, and the returned list stays empty. A
// failed archive leaves by exception, so the list never names one.
std::vector<ReportArchive> ErrorReportsSender::PackReports() {
  SetProgress(SendingStage::Packing, 0);
  // Small files go in first; for send type 3 PackFeedbackFiles sorts the list again by its own
  // rule.
  std::sort(m_settings.files.begin(), m_settings.files.end(), [](const ReportFileToSend& a, const ReportFileToSend& b) {
    return a.info.estimatedPackedSize < b.info.estimatedPackedSize;
  });
  std::vector<ReportArchive> archives;
  const int32_t type = m_settings.sendType;
  if (type == 0 || type == 1 || type == 3) {
    if (!m_settings.reportsFileName.empty()) {
      PackFilesByMask(m_settings.reportsFileName, 0xFFFFFFFF, true);
    } else {
      const oru::string16_t path = MakeArchivePath(oru::string16_t(u"log"), oru::string16_t(u"zip"));
      PackFilesByMask(path, 0xFFFFFFFF, false);
      archives.push_back(ReportArchive{path, 0, 1});
    }
  } else {
    for (const ArchiveRow& row : kArchiveRows) {
      bool present = false;
      // The condition is taken apart into single bits for HasFileType; after bit 31 the unsigned
      // shift gives 0 and ends the loop.
      for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if ((row.condition & bit) != 0 && HasFileType(bit)) present = true;
      }
      if (!present) continue;
      const oru::string16_t path = MakeArchivePath(oru::string16_t(row.base), oru::string16_t(u"zip"));
      PackFilesByMask(path, row.mask, false);
      archives.push_back(ReportArchive{path, row.file_types, row.report_type});
    }
  }
  SetProgress(SendingStage::Packing, 100);
  return archives;
}

void ErrorReportsSender::PackFilesByMask(const oru::string16_t& path, uint32_t mask, bool impersonate) {
  ORU_TRACE(tracer(), 700, << "Pack files by mask " << Hex(mask) << " to " << path);
  platform_utils::ScopedThreadPriority priority(kBelowNormalPriority);
  if (!PackToArchive(path, mask, impersonate)) {
    // PackToArchive answers a stop and a failure alike with false, so the stop state is asked here
    // to tell them apart.
    throw SendingReportException(IsStopRequested() ? SendReportResult::Cancelled : SendReportResult::PackingFailed);
  }
}

// Impersonation covers only the removal of the old file, the check for leftovers and the opening;
// the source files are then read under the process's own identity. The result is true only if the
// archive also closed successfully.
bool ErrorReportsSender::PackToArchive(const oru::string16_t& path, uint32_t mask, bool impersonate) {
  zipper::ZipWriter archiver(1, [this] { return IsStopRequested(); });
  // The caller's file is deleted and created as the caller, or not at all.
  if (impersonate && !::win32::ImpersonateLoggedOnUser(m_caller_token.token())) return false;
  error_report::DeleteFileSafely(path);
  // Whatever is still there (a link that was refused, a file that could not
  // go) is never written through.
  const bool free = ::win32::GetFileAttributesW(path.c_str()) == ::win32::INVALID_FILE_ATTRIBUTES;
  const bool created = free && archiver.Open(path);
  // Comes before the early return, or the thread would go on running as the caller.
  if (impersonate) ::win32::RevertToSelf();
  if (!created) return false;
  // The mask plays no part for send type 3.
  bool result = m_settings.sendType == 3 ? PackFeedbackFiles(archiver) : PackFilesOfTypes(archiver, mask);
  if (result) {
    // The metadata is part of every archive, but an archive without it is
    // still worth sending.
    try {
      const std::string metadata = SerializeFeedbackMetadata();
      archiver.AddMetadata(metadata.data(), static_cast<uint32_t>(metadata.size()));
    } catch (const std::exception&) {
      oru::ManageException(tracer(), "ErrorReportsSender::SerializeFeedbackMetadata");
    }
    result = archiver.Close();
  }
  if (!result) {
    // Closed before the deletion, which an open handle could block. If the caller cannot be
    // impersonated again, the file stays where it is rather than being removed under another
    // identity.
    archiver.Close();
    if (impersonate && ::win32::ImpersonateLoggedOnUser(m_caller_token.token())) {
      error_report::DeleteFileSafely(path);
      ::win32::RevertToSelf();
    } else if (!impersonate) {
      error_report::DeleteFileSafely(path);
    }
  }
  return result;
}

std::string ErrorReportsSender::SerializeFeedbackMetadata() {
  FeedbackMetadata record{m_settings.problemDescription, m_settings.problemType, m_settings.problemTitle};
  const oru::SerObjDescriptor* descriptor = nullptr;
  oru::FindDescriptorBySerId(locator(), kFeedbackRecordId, &descriptor);
  const oru::anydescrptr_holder_t<> described(&record, descriptor, nullptr);
  oru::string8_t text;
  dnx_tools::SerializeToJsonText(locator(), described, oru::JsonStorageOptions(), &text);
  return std::string(text.c_str(), text.size());
}

// A file whose size cannot be read is skipped, but one that the archiver fails to add ends the
// packing with false. With no files the loop body, and so the division by n, is never reached.
bool ErrorReportsSender::PackFilesOfTypes(zipper::ZipWriter& archiver, uint32_t mask) {
  const size_t n = m_settings.files.size();
  for (size_t i = 0; i < n; ++i) {
    const ReportFileToSend& file = m_settings.files[i];
    if ((file.info.type & mask) == 0) continue;
    uint64_t size = 0;
    if (oru::filesystem::GetFileSize(file.info.path, size) < 0) {
      ORU_TRACE(tracer(), 300, << "Failed to get file size [" << file.info.path << "], skip packing");
      continue;
    }
    ORU_TRACE(tracer(), 700, << "Pack file " << file.info.path << " of size " << size << " bytes and type "
                             << Hex(file.info.type));
    bool added = false;
    // Only send type 2 cuts traces, and a size equal to the limit is already cut. The ranges are
    // added with a null name, so nameInArchive is not used for them.
    if (m_settings.sendType == 2 && file.info.type == report_file_type::Trace &&
        size >= m_settings.traceFileChunkingSizeLimit) {
      const std::vector<TraceChunk> chunks = SplitTraceFile(file.info.path, size);
      std::vector<zipper::FileRange> ranges;
      for (const TraceChunk& c : chunks) ranges.push_back(zipper::FileRange{c.offset, c.size});
      added = archiver.AddFileRanges(file.info.path, nullptr, ranges.data(), static_cast<uint32_t>(ranges.size()),
                                     false);
    } else {
      added = archiver.AddFile(file.info.path, EntryName(file));
    }
    if (!added || !AddAdditionalFiles(archiver, file)) return false;
    SetProgress(SendingStage::Packing, static_cast<uint32_t>(i * 100 / n));
  }
  return true;
}

// Takes only files whose path starts with dumpsFolder, compared case-sensitively, and names them
// by the rest: with the folder "D:\x\", the file "D:\x\a\b.txt" is stored as "a\b.txt". Other
// files are passed over without failing the archive.
bool ErrorReportsSender::AddAdditionalFiles(zipper::ZipWriter& archiver, const ReportFileToSend& file) {
  const oru::string16_t& folder = m_settings.dumpsFolder;
  for (const oru::string16_t& path : file.additionalFiles) {
    if (path.size() <= folder.size() || std::u16string_view(path.c_str(), folder.size()) !=
                                            std::u16string_view(folder.c_str(), folder.size())) {
      continue;
    }
    const oru::string16_t name(path.c_str() + folder.size());
    if (!archiver.AddFile(path, name.c_str())) return false;
  }
  return true;
}

// Cuts the trace after each line that holds kDumpMarker. With a size of 1000 and marker lines
// ending at offsets 300 and 700, the spans are 0 to 300, 300 to 700 and 700 to 1000, each passed
// to AddTraceChunk. Without a dump name or a marker, or when the file cannot be opened or a stop
// is requested, the head and tail of the whole file are used instead.
std::vector<TraceChunk> ErrorReportsSender::SplitTraceFile(const oru::string16_t& path, uint64_t size) {
  std::vector<TraceChunk> chunks;
  if (m_has_process_dump_name) {
    // FILE_SHARE_READ keeps new writers out during the scan. A file that is already open for
    // writing elsewhere fails to open here and falls back to head and tail.
    const ::win32::HANDLE file = ::win32::CreateFileW(path.c_str(), ::win32::GENERIC_READ, ::win32::FILE_SHARE_READ,
                                                      nullptr, ::win32::OPEN_EXISTING, 0, nullptr);
    if (file != ::win32::INVALID_HANDLE_VALUE) {
      const std::string_view marker(kDumpMarker);
      std::vector<char> block(kReadBlock);
      // The line so far: only its last marker-length bytes are kept once it
      // has been searched, so that a line of any length costs one block.
      std::string line;
      bool line_has_marker = false;
      uint64_t position = 0;
      uint64_t last = 0;
      ::win32::DWORD read = 0;
      while (!IsStopRequested() &&
             ::win32::ReadFile(file, block.data(), static_cast<::win32::DWORD>(block.size()), &read, nullptr) &&
             read > 0) {
        for (::win32::DWORD i = 0; i < read && !IsStopRequested(); ++i) {
          const char c = block[i];
          ++position;
          if (c != '\n') {
            line.push_back(c);
            // At 2,097,152 bytes the line is searched and cut down. A marker of L bytes that spans
            // the cut has at most L - 1 of them before it, so keeping L bytes is enough to find it
            // later.
            if (line.size() >= 2 * kReadBlock) {
              line_has_marker = line_has_marker || line.find(marker) != std::string::npos;
              line.erase(0, line.size() - marker.size());
            }
            continue;
          }
          line_has_marker = line_has_marker || line.find(marker) != std::string::npos;
          if (line_has_marker) {
            AddTraceChunk(last, position, chunks);
            last = position;
          }
          line.clear();
          line_has_marker = false;
        }
      }
      ::win32::CloseHandle(file);
      // A last line without its line end counts as read to the end.
      if (!line.empty() && (line_has_marker || line.find(marker) != std::string::npos) && !IsStopRequested()) {
        AddTraceChunk(last, size, chunks);
        last = size;
      }
      // Adds what follows the last marker line. While last is still 0 no marker was found, and the
      // fallback below covers the file.
      if (last != 0 && last != size) AddTraceChunk(last, size, chunks);
    }
  }
  if (chunks.empty() || IsStopRequested()) {
    chunks.clear();
    AddHeadAndTailChunks(0, size, chunks);
  }
  return chunks;
}

// With a limit of 100 and a chunk size of 30, the span 200 to 260 is kept whole as {200, 60},
// while 200 to 400 becomes {200, 30} and {370, 30}.
void ErrorReportsSender::AddTraceChunk(uint64_t start, uint64_t end, std::vector<TraceChunk>& chunks) const {
  if (end - start < m_settings.traceFileChunkingSizeLimit) {
    chunks.push_back(TraceChunk{start, end - start});
  } else {
    AddHeadAndTailChunks(start, end, chunks);
  }
}

// The span must be at least traceFileChunkSize long, because end - chunk is unsigned and has to
// stay at or after start. Below twice that size the two pieces overlap.
void ErrorReportsSender::AddHeadAndTailChunks(uint64_t start, uint64_t end, std::vector<TraceChunk>& chunks) const {
  const uint64_t chunk = m_settings.traceFileChunkSize;
  chunks.push_back(TraceChunk{start, chunk});
  chunks.push_back(TraceChunk{end - chunk, chunk});
}

bool ErrorReportsSender::PackFeedbackFiles(zipper::ZipWriter& archiver) {
  // Driver traces go last and, within each group, newer files first, so the newest other traces
  // are the first to draw on tracesTotalSizeLimit.
  std::sort(m_settings.files.begin(), m_settings.files.end(), [](const ReportFileToSend& a, const ReportFileToSend& b) {
    const bool da = IsDriverTraceFile(a);
    const bool db = IsDriverTraceFile(b);
    if (da != db) return !da;
    return a.info.lastWriteTime > b.info.lastWriteTime;
  });
  uint64_t total = 0;
  const size_t n = m_settings.files.size();
  for (size_t i = 0; i < n; ++i) {
    if (!AddFeedbackFile(m_settings.files[i], archiver, total)) return false;
    SetProgress(SendingStage::Packing, static_cast<uint32_t>(i * 100 / n));
  }
  return true;
}

bool ErrorReportsSender::AddFeedbackFile(const ReportFileToSend& file, zipper::ZipWriter& archiver, uint64_t& total) {
  uint64_t size = file.info.size;
  if (size == 0) oru::filesystem::GetFileSize(file.info.path, size);
  const uint64_t limit = m_settings.tracesTotalSizeLimit;
  if (file.info.type == report_file_type::Trace && total + size > limit) {
    // A driver trace goes in whole or not at all; returning true lets the packing go on with the
    // next file.
    if (IsDriverTraceFile(file)) return true;
    const uint64_t remaining = limit - total;
    if (remaining == 0) return true;
    total = limit;
    // With a limit of 100, a total of 70 and a trace of 50, remaining is 30: the last 30 bytes go
    // in as {20, 30}, and total becomes 100.
    const zipper::FileRange tail{size - remaining, remaining};
    return archiver.AddFileRanges(file.info.path, nullptr, &tail, 1, false);
  }
  total += size;
  return archiver.AddFile(file.info.path, EntryName(file));
}

}  // namespace error_reporting
