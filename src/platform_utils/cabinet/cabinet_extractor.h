// Unpacks cabinet (.cab) archives through the File Decompression Interface:
// into a folder or into memory, from a cabinet file or one held in memory,
// or only walks its file list. The cabinet and the outputs pass through the
// extraction streams (extract_stream.h).
//
// Entry names come from the cabinet, from outside: extraction into a folder
// places an entry only below the destination folder. A name with a ".."
// component or a ":" anywhere, or one that would pass through a link below
// the destination, is refused, and the extraction fails with code 123; so
// does a folder whose compression cannot be read (Quantum), beside FDI's
// error 6, and a cabinet that writes more than the limits allow (traced).
// Extraction into a folder is all or nothing: the files go into a new folder
// beside the destination, moved into place (replacing files of the same
// names) once the cabinet was read whole; on failure nothing is left.
//
// Threading: operations run on their caller's thread and share no state, so
// several may run at once on one extractor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform_utils/archive_staging.h"
#include "platform_utils/cabinet/extract_stream.h"
#include "platform_utils/cabinet/memory_streams.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "win32/files/cabinet.h"

namespace cabinet {

// Code 123 for what extraction refuses.
inline constexpr int32_t kErrorRefusedEntry = 123;
// Code of an extraction that an exception ended.
inline constexpr int32_t kExtractionException = static_cast<int32_t>(0x80004005);

struct CabinetExtractResult {
  // 0, a Windows error (2 for a missing cabinet, an output's error),
  // 0x80004005 after an exception, 123 for a refused entry or compression.
  int32_t code = 0;
  // As FDI filled it: operation (its error code), type and flag.
  ::win32::ERF fdi{};
  bool failed = false;
};

// Asked with each entry's name (as stored, from UTF-8) and size: true
// extracts it (or, walking, goes on), false skips it (or ends the walk).
using CabinetFilter = std::function<bool(const oru::string16_t& name, int64_t size)>;

class CabinetExtractor {
 public:
  // The closer is handed to every output file; without a tracer nothing is
  // traced.
  CabinetExtractor(std::shared_ptr<FileHandleCloser> closer, oru::ITracer* tracer);
  virtual ~CabinetExtractor();
  CabinetExtractor(const CabinetExtractor&) = delete;
  CabinetExtractor& operator=(const CabinetExtractor&) = delete;

  // The cabinet's `count` bytes at `bytes` (kept alive and unchanged by the
  // caller) into the folder; an empty filter extracts every file.
  virtual void ExtractFromMemory(CabinetExtractResult& result, const void* bytes, uint32_t count,
                                 const oru::string16_t& folder, const CabinetFilter& filter);
  // The entries into `files`, in the order they were finished, named as
  // stored; `files` is replaced on success only.
  virtual void ExtractToMemory(CabinetExtractResult& result, const oru::string16_t& path, ExtractedFiles& files,
                               const CabinetFilter& filter);
  virtual void ExtractToFolder(CabinetExtractResult& result, const oru::string16_t& path,
                               const oru::string16_t& folder, const CabinetFilter& filter);
  // Hands each file's name and size to the visitor and writes nothing; a
  // visitor's false ends the walk with FDI error 11, failed.
  virtual void VisitFiles(CabinetExtractResult& result, const oru::string16_t& path, const CabinetFilter& visitor);

  // What one extraction may write; unless set, the limits the process is
  // configured with at the time of the extraction.
  void SetLimits(const archive_staging::Limits& limits) { m_limits = limits; }

 private:
  std::shared_ptr<FileHandleCloser> m_closer;
  oru::objptr_t<oru::ITracer> m_tracer;
  archive_staging::Limits EffectiveLimits() const {
    return m_limits ? *m_limits : archive_staging::ConfiguredLimits();
  }
  std::optional<archive_staging::Limits> m_limits;
};

// An extractor without a tracer, owned by the caller.
std::unique_ptr<CabinetExtractor> CreateCabinetExtractor(std::shared_ptr<FileHandleCloser> closer = nullptr);

}  // namespace cabinet
