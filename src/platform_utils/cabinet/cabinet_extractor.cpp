/*
 * Runs FDI over a cabinet on disk or in memory and turns its callbacks into calls on extraction
 * streams. FDI hands its open callback only a string, so the public methods put the address of
 * their ExtractContext in front of the path or memory range, and the open callbacks parse it out
 * again. Drive creates FDI, runs the copy and settles the result; the notification handler passed
 * to it skips, refuses or opens an output for an entry. An error that a callback leaves in the
 * context outranks FDI's own. Folder extraction wraps Drive in a staging folder.
 */
#include "platform_utils/cabinet/cabinet_extractor.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "platform_utils/archive_entry_path.h"
#include "platform_utils/archive_staging.h"
#include "platform_utils/cabinet/memory_file_store.h"
#include "platform_utils/cabinet/win32_file_provider.h"
#include "platform_utils/path_helpers.h"
#include "runtime/exception.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "win32/files/files.h"
#include "win32/system/hex_text.h"

namespace cabinet {
namespace {

// The Windows code for a file that was not found, answered before FDI or any output folder is
// created.
constexpr int32_t kCabinetMissing = 2;

using OutputMaker = std::function<std::unique_ptr<ExtractStream>(const oru::string16_t& name)>;

// One extraction's state, reached by FDI's callbacks.
struct ExtractContext {
  // Must be set before Drive runs with an extracting handler; a walk leaves it empty, because
  // NotifyVisit never opens an output.
  OutputMaker maker;
  const CabinetFilter* filter = nullptr;  // the filter or the visitor
  CabinetExtractResult error;             // an output that could not be made
  // Not owned: it points to a local of the function that calls Drive. Null during a walk, and
  // FdiWrite then charges nothing.
  archive_staging::Budget* budget = nullptr;
};

// What FDI holds as a file handle.
struct FdiHandle {
  // For the cabinet this is the address parsed from its name, for an output the context of the
  // notification.
  ExtractContext* context;
  std::unique_ptr<ExtractStream> stream;
};

// A handle is the address of a heap object, so it is never 0 or -1, the values that FDI reads as a
// skipped entry and as a failure.
win32::INT_PTR ToFdi(FdiHandle* handle) { return reinterpret_cast<win32::INT_PTR>(handle); }
FdiHandle* FromFdi(win32::INT_PTR handle) { return reinterpret_cast<FdiHandle*>(handle); }

// On success the handle owns the stream until FdiClose. When the allocation fails, the stream was
// not yet moved from, so the parameter still owns it and closes it on return.
win32::INT_PTR NewHandle(ExtractContext* context, std::unique_ptr<ExtractStream> stream) {
  auto* handle = new (std::nothrow) FdiHandle{context, std::move(stream)};
  return handle != nullptr ? ToFdi(handle) : -1;
}

// Names and the encoded cabinet name are UTF-8; text that is not throws, as
// the standard converters do.
oru::string16_t FromUtf8(const char* text) {
  oru::string16_t converted;
  if (oru::text::Convert(text, text + std::strlen(text), converted) < 0) {
    throw std::range_error("wstring_convert::from_bytes");
  }
  return converted;
}

std::string ToUtf8(const oru::string16_t& text) {
  oru::string8_t converted;
  if (oru::text::detail::ConvertUtf16ToMultiByte(text.data(), text.data() + text.size(), converted) < 0) {
    throw std::range_error("wstring_convert::to_bytes");
  }
  return std::string(converted.data(), converted.size());
}

// An address as the standard stream writes a pointer here: 16 upper-case
// hexadecimal digits.
oru::string16_t AddressText(const void* address) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(address));
  oru::string16_t text;
  for (const char* c = digits; *c != '\0'; ++c) text.push_back(static_cast<char16_t>(*c));
  return text;
}

// The number before the first space of `text` from `at` (in `base`), and
// where the text after that space starts; false without one.
bool TakeNumber(const oru::string16_t& text, uint32_t& at, int base, bool to_end, uint64_t* value) {
  uint64_t number = 0;
  uint32_t i = at;
  for (; i < text.size() && text[i] != u' '; ++i) {
    const char16_t c = text[i];
    const int digit = ::win32::text::HexDigitValue(c);
    if (digit < 0 || digit >= base) return false;
    // The 16 hexadecimal digits that AddressText writes fill these 64 bits exactly.
    number = number * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  // The first test refuses an empty field, such as two spaces in a row; the second a field with no
  // space after it where more must follow.
  if (i == at || (!to_end && i == text.size())) return false;
  *value = number;
  at = i + 1;
  return true;
}

// FDI expects null when memory runs out, hence the form of new that does not throw. FdiFree must
// stay its counterpart, so change the two together.
void* FdiAlloc(win32::ULONG size) { return ::operator new(size, std::nothrow); }
void FdiFree(void* memory) { ::operator delete(memory); }

// The cabinet file: "<context> <path>", the path unchanged after the first
// space.
win32::INT_PTR OpenFile(char* name, int flags, int) {
  const oru::string16_t decoded = FromUtf8(name);
  uint32_t at = 0;
  uint64_t context = 0;
  if (!TakeNumber(decoded, at, 16, false, &context)) return -1;
  const oru::string16_t path(decoded.data() + at, decoded.size() - at);
  uint32_t access = ::win32::GENERIC_READ;
  // The low two bits of the flags hold the access mode as in the C runtime's open; when neither
  // line matches, the access stays read-only.
  if ((flags & 0x3) == ::win32::kFdiOpenReadWrite) access = ::win32::GENERIC_READ | ::win32::GENERIC_WRITE;
  if ((flags & 0x3) == ::win32::kFdiOpenWriteOnly) access = ::win32::GENERIC_WRITE;
  const uint32_t disposition =
      (flags & ::win32::kFdiOpenCreate) != 0 ? ::win32::CREATE_ALWAYS : ::win32::OPEN_EXISTING;
  Win32FileProvider provider;
  std::unique_ptr<ExtractStream> stream;
  // The cabinet is opened without a closer; the extractor's closer goes to the output files in
  // FolderOutputs.
  if (provider.Open(path, access, disposition, nullptr, &stream) != 0) return -1;
  return NewHandle(reinterpret_cast<ExtractContext*>(static_cast<uintptr_t>(context)), std::move(stream));
}

// A cabinet in memory: "<context> <address> <count>".
win32::INT_PTR OpenMemory(char* name, int, int) {
  const oru::string16_t decoded = FromUtf8(name);
  uint32_t at = 0;
  uint64_t context = 0;
  uint64_t address = 0;
  uint64_t count = 0;
  // The order of the calls is the order of the fields, since each one starts where the last one
  // left `at`. The limit on the count comes before it is narrowed to 32 bits below.
  if (!TakeNumber(decoded, at, 16, false, &context) || !TakeNumber(decoded, at, 16, false, &address) ||
      !TakeNumber(decoded, at, 10, true, &count) || count > 0xFFFFFFFFu) {
    return -1;
  }
  MemoryFileStore store;
  std::unique_ptr<ExtractStream> stream;
  // A null address or a count of 0 is turned down here with 160, so the open fails and FDI reports
  // a cabinet it could not open.
  if (store.OpenRead(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), static_cast<uint32_t>(count),
                     &stream) != 0) {
    return -1;
  }
  return NewHandle(reinterpret_cast<ExtractContext*>(static_cast<uintptr_t>(context)), std::move(stream));
}

// Fewer bytes than asked for is no error: FDI gets the number that was read, and 0 at the end of
// the data. Only a stream error becomes -1.
win32::UINT FdiRead(win32::INT_PTR handle, void* buffer, win32::UINT size) {
  uint32_t done = 0;
  if (FromFdi(handle)->stream->Read(buffer, size, &done) != 0) return static_cast<win32::UINT>(-1);
  return done;
}

// The budget is charged before the write, so a block beyond the limits never reaches the stream.
// That case stores code 123 in the context for Drive to report; a failing stream stores nothing,
// and FDI's own error stands.
win32::UINT FdiWrite(win32::INT_PTR handle, void* buffer, win32::UINT size) {
  ExtractContext* context = FromFdi(handle)->context;
  if (context != nullptr && context->budget != nullptr && !context->budget->Spend(size)) {
    context->error = CabinetExtractResult{kErrorRefusedEntry, win32::ERF{}, true};
    return static_cast<win32::UINT>(-1);
  }
  uint32_t done = 0;
  if (FromFdi(handle)->stream->Write(buffer, size, &done) != 0) return static_cast<win32::UINT>(-1);
  return done;
}

// FDI's origins are the C values 0, 1 and 2 for start, current position and end, the same numbers
// as the kSeek constants, so they pass through unchanged.
win32::LONG FdiSeek(win32::INT_PTR handle, win32::LONG distance, int origin) {
  uint32_t position = 0;
  if (FromFdi(handle)->stream->Seek(distance, static_cast<uint32_t>(origin), &position) != 0) return -1;
  return static_cast<win32::LONG>(position);
}

// Deleting the handle destroys its stream, which closes a file on disk or, for an entry in memory,
// appends it to the store's list.
int FdiClose(win32::INT_PTR handle) {
  delete FromFdi(handle);
  return 0;
}

// `pv` is the context address that Drive gave to FDICopy as its last argument.
ExtractContext& ContextOf(win32::FDINOTIFICATION* n) { return *static_cast<ExtractContext*>(n->pv); }

// The maker records its reason in the context before it answers null, so the -1 that stops FDI
// need not carry one.
win32::INT_PTR MakeOutput(ExtractContext& context, const oru::string16_t& name) {
  std::unique_ptr<ExtractStream> stream = context.maker(name);
  if (stream == nullptr) return -1;
  return NewHandle(&context, std::move(stream));
}

// What every handler answers alike.
win32::INT_PTR Common(win32::FDINOTIFICATIONTYPE type, win32::FDINOTIFICATION* n) {
  switch (type) {
    // FDI leaves closing the output to this notification. Here 1 means success, whereas the
    // default case answers 0 to go on.
    case win32::fdintCLOSE_FILE_INFO:
      // The cabinet's date, time and attributes are not applied.
      FdiClose(n->hf);
      // The handle was just deleted, so its address must not stay behind in the notification.
      n->hf = 0;
      return 1;
    case win32::fdintNEXT_CABINET:
      // Cabinet sets that span several files are not supported.
      return -1;
    default:
      return 0;
  }
}

// For a file to copy, FDI takes 0 as skip, -1 as stop and anything else as the handle to write to.
win32::INT_PTR NotifyExtract(win32::FDINOTIFICATIONTYPE type, win32::FDINOTIFICATION* n) {
  if (type != win32::fdintCOPY_FILE) return Common(type, n);
  return MakeOutput(ContextOf(n), FromUtf8(n->psz1));
}

win32::INT_PTR NotifyFiltered(win32::FDINOTIFICATIONTYPE type, win32::FDINOTIFICATION* n) {
  if (type != win32::fdintCOPY_FILE) return Common(type, n);
  ExtractContext& context = ContextOf(n);
  const oru::string16_t name = FromUtf8(n->psz1);
  // The filter is asked before an output exists, so a skipped entry leaves no empty file behind.
  if (!(*context.filter)(name, n->cb)) return 0;
  return MakeOutput(context, name);
}

// Answers 0 even for accepted entries: FDI then skips the data and asks about the next one, which
// makes the extraction a mere walk.
win32::INT_PTR NotifyVisit(win32::FDINOTIFICATIONTYPE type, win32::FDINOTIFICATION* n) {
  if (type != win32::fdintCOPY_FILE) return Common(type, n);
  return (*ContextOf(n).filter)(FromUtf8(n->psz1), n->cb) ? 0 : -1;
}

// A reference to an empty std::function still gives a non-null pointer, so the target is tested
// too; calling it without one would throw.
win32::PFNFDINOTIFY HandlerFor(const CabinetFilter* filter) {
  return filter != nullptr && *filter ? &NotifyFiltered : &NotifyExtract;
}

// Applied to the caller's paths, so "C:/in/a.cab" becomes "C:\in\a.cab". Entry names do not pass
// through here; they go to MakeEntryPath as stored.
oru::string16_t Backslashed(const oru::string16_t& text) {
  oru::string16_t copy = text;
  for (uint32_t i = 0; i < copy.size(); ++i) {
    if (copy[i] == u'/') copy[i] = u'\\';
  }
  return copy;
}

// Outputs into a folder. The names come from the cabinet, from outside: they
// must stay below the destination.
OutputMaker FolderOutputs(ExtractContext& context, oru::string16_t destination,
                          std::shared_ptr<FileHandleCloser> closer) {
  // The context is captured by reference and also stores this function as its maker, so it must
  // stay at its address. The destination and the closer are held by value and live as long as the
  // maker.
  return [&context, destination = std::move(destination),
          closer = std::move(closer)](const oru::string16_t& name) -> std::unique_ptr<ExtractStream> {
    oru::string16_t output;
    // The refusal must be recorded here: null alone would surface only as FDI's general abort
    // error, without code 123.
    if (!archive_paths::MakeEntryPath(destination, name, archive_paths::EntryPathRules{true, true}, output)) {
      context.error = CabinetExtractResult{kErrorRefusedEntry, win32::ERF{}, true};
      return nullptr;
    }
    Win32FileProvider provider;
    std::unique_ptr<ExtractStream> stream;
    const uint32_t error = provider.Open(output, ::win32::GENERIC_WRITE, ::win32::CREATE_ALWAYS, closer, &stream);
    if (error != 0) {
      context.error = CabinetExtractResult{static_cast<int32_t>(error), win32::ERF{}, true};
      return nullptr;
    }
    return stream;
  };
}

// Drives FDI over the context (steps 2 to 5) and answers its result. An
// exception ends it with 0x80004005, traced when there is a tracer.
bool Drive(CabinetExtractResult& result, ExtractContext& context, bool in_memory, const oru::string16_t& source,
           win32::PFNFDINOTIFY notify, oru::ITracer* tracer, const oru::string16_t* traced_path) {
  try {
    // FDI keeps this address and reports the errors of FDICopy through it as well, so it is
    // declared before the guard below and outlives FDI's context.
    win32::ERF erf{};
    win32::HFDI fdi = win32::FDICreate(&FdiAlloc, &FdiFree, in_memory ? &OpenMemory : &OpenFile, &FdiRead,
                                       &FdiWrite, &FdiClose, &FdiSeek, win32::cpuUNKNOWN, &erf);
    if (fdi == nullptr) {
      result = CabinetExtractResult{0, erf, erf.fError > 0};
      return false;
    }
    // Calls FDIDestroy on each way out from here on. It comes after the null check, so it never
    // holds a failed creation.
    struct Destroy {
      win32::HFDI fdi;
      ~Destroy() { win32::FDIDestroy(fdi); }
    } destroy{fdi};
    // FDICopy takes mutable characters, hence the local strings. The whole source goes into the
    // name, because the open callback must find the context's address at its very start.
    std::string name = ToUtf8(source);
    std::string prefix;
    const bool copied = win32::FDICopy(fdi, name.data(), prefix.data(), 0, notify, nullptr, &context) != 0;
    CabinetExtractResult outcome;
    if (!copied) {
      outcome = CabinetExtractResult{0, erf, erf.fError > 0};
      // A compression that cannot be read is refused as a name is.
      if (erf.erfOper == win32::FDIERROR_BAD_COMPR_TYPE) outcome.code = kErrorRefusedEntry;
    }
    // Checked last so that it wins. A refused name, for example, makes the handler answer -1 and
    // FDI ends with its abort error 11; the result then becomes code 123 with a zeroed `fdi`. A
    // bad compression keeps FDI's error 6 beside the 123.
    if (context.error.failed) outcome = context.error;
    result = outcome;
    return !outcome.failed;
  } catch (...) {
    // Set before the tracing, whose conversions can throw as well; the catch in the public method
    // then gives the same result.
    result = CabinetExtractResult{kExtractionException, win32::ERF{}, true};
    if (tracer == nullptr) return false;
    std::string text;
    try {
      // Throws the current exception again to sort it by type. One that neither typed handler
      // knows leaves the text empty.
      throw;
    } catch (const oru::Exception& e) {
      const oru::string16_t display = oru::detail::GetExceptionDisplayText(e);
      text = ToUtf8(display);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
    if (traced_path != nullptr) {
      ORU_TRACE(tracer, 300, << "Extraction failed from " << *traced_path << ", err: " << text);
    } else {
      ORU_TRACE(tracer, 300, << "Extraction failed from memory, err: " << text);
    }
    return false;
  }
}

// Into a new folder beside the destination, which takes its place (files
// already there are replaced by the cabinet's) once every file was written.
void ExtractStaged(CabinetExtractResult& result, ExtractContext& context, bool in_memory, const oru::string16_t& source,
                   const oru::string16_t& folder, uint64_t cabinet_size, const CabinetFilter& filter,
                   const oru::string16_t* traced_path, const archive_staging::Limits& limits,
                   const std::shared_ptr<FileHandleCloser>& closer, oru::ITracer* tracer) {
  // The parent taken below has to be that of the folder itself, so "C:\out\" is treated as
  // "C:\out".
  const oru::string16_t destination = archive_staging::WithoutTrailingSeparators(folder);
  // A missing destination and an existing folder both go on; only something that exists and is no
  // folder ends here.
  const uint32_t there = ::win32::GetFileAttributesW(destination.c_str());
  if (there != ::win32::INVALID_FILE_ATTRIBUTES && (there & ::win32::FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // A file in the destination's place fails as making that folder fails.
    oru::string16_t extended;
    oru::result_t rc = oru::filesystem::TryMakeExtendedLengthPath(destination, extended);
    if (rc >= 0) rc = oru::filesystem::CreateDirectoryRecursive(extended);
    // The added bit marks a folder failure: an rc of 0x800700B7 is reported as 0xA00700B7.
    result = CabinetExtractResult{static_cast<int32_t>(static_cast<uint32_t>(rc) | kFolderFailureBit), win32::ERF{},
                                  true};
    return;
  }
  // The parent range points into `destination`, which must not change while the range is in use.
  const char16_t* first = destination.data();
  const oru::filesystem::PathRange parent = oru::filesystem::ParentPathRange(first, first + destination.size());
  oru::string16_t parent_folder;
  if (parent.first != parent.last &&
      oru::filesystem::TryMakeExtendedLengthPath(oru::string16_t(parent.first, parent.last), parent_folder) == 0) {
    // The staging folder is made beside the destination, so their parent has to exist first. The
    // answer is not checked here; the result comes from making the staging folder next.
    oru::filesystem::CreateDirectoryRecursive(parent_folder);
  }
  oru::string16_t staged;
  if (!archive_staging::MakeStagingFolder(destination, staged, tracer)) {
    // Read at once, before another Windows call can replace the error. There is no staging folder
    // to remove yet.
    result = CabinetExtractResult{static_cast<int32_t>(::win32::GetLastError()), win32::ERF{}, true};
    return;
  }
  archive_staging::Budget budget(limits, cabinet_size, tracer);
  // Points to a local, so the context must not be driven again after this function returns.
  context.budget = &budget;
  // The outputs go to the staging folder; the destination's existing files are not touched while
  // FDI runs.
  context.maker = FolderOutputs(context, staged, closer);
  const bool extracted = Drive(result, context, in_memory, source, HandlerFor(&filter), tracer, traced_path);
  // Only a complete extraction is moved. If the move fails, it replaces the success that Drive has
  // already stored.
  if (extracted &&
      !archive_staging::MoveIntoPlace(staged, destination, archive_staging::Existing::kReplace, tracer)) {
    result = CabinetExtractResult{kErrorRefusedEntry, win32::ERF{}, true};
  }
  // Reached after a success, a failed extraction and a failed move alike.
  archive_staging::RemoveStaging(staged);
}

}  // namespace

CabinetExtractor::CabinetExtractor(std::shared_ptr<FileHandleCloser> closer, oru::ITracer* tracer)
    : m_closer(std::move(closer)), m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)) {}

CabinetExtractor::~CabinetExtractor() = default;

void CabinetExtractor::ExtractFromMemory(CabinetExtractResult& result, const void* bytes, uint32_t count,
                                         const oru::string16_t& folder, const CabinetFilter& filter) {
  try {
    // FDI finds this object by its address in the source text, so it must live on this frame until
    // the extraction returns.
    ExtractContext context;
    context.filter = &filter;
    // FDI opens its cabinet for reading only: the caller's bytes stay as
    // they are.
    oru::string16_t source = AddressText(&context);
    // The finished text looks like "000000A1B2C3D4E0 000001F0A0B0C0D0 4096". The count is decimal,
    // because OpenMemory reads its third field in base 10.
    source.push_back(u' ');
    source.append(AddressText(bytes));
    source.push_back(u' ');
    for (char c : std::to_string(count)) source.push_back(static_cast<char16_t>(c));
    // The null path makes Drive trace the failure as one from memory, and the count serves as the
    // cabinet size for the budget.
    ExtractStaged(result, context, true, source, Backslashed(folder), count, filter, nullptr, EffectiveLimits(),
                  m_closer, m_tracer.get());
  } catch (...) {
    result = CabinetExtractResult{kExtractionException, win32::ERF{}, true};
  }
}

void CabinetExtractor::ExtractToMemory(CabinetExtractResult& result, const oru::string16_t& path,
                                       ExtractedFiles& files, const CabinetFilter& filter) {
  try {
    const oru::string16_t cabinet_path = Backslashed(path);
    // Checked up front so that a missing cabinet gives code 2 instead of FDI's error for a failed
    // open.
    if (::win32::GetFileAttributesW(cabinet_path.c_str()) == ::win32::INVALID_FILE_ATTRIBUTES) {
      result = CabinetExtractResult{kCabinetMissing, win32::ERF{}, true};
      return;
    }
    // Declared before the context, whose maker refers to it, and so destroyed after it.
    MemoryFileStore store;
    ExtractContext context;
    context.filter = &filter;
    context.maker = [&](const oru::string16_t& name) -> std::unique_ptr<ExtractStream> {
      std::unique_ptr<ExtractStream> stream;
      const uint32_t error = store.Create(name, &stream);
      if (error != 0) {
        context.error = CabinetExtractResult{static_cast<int32_t>(error), win32::ERF{}, true};
        return nullptr;
      }
      return stream;
    };
    oru::string16_t source = AddressText(&context);
    source.push_back(u' ');
    source.append(cabinet_path);
    uint64_t size = 0;
    oru::filesystem::GetFileSize(cabinet_path, size);
    archive_staging::Budget budget(EffectiveLimits(), size, m_tracer.get());
    context.budget = &budget;
    // The entries are taken only after Drive, when FDI has closed the outputs and their streams
    // have joined the list. On failure `files` keeps what it held.
    if (Drive(result, context, false, source, HandlerFor(&filter), m_tracer.get(), &cabinet_path)) {
      store.TakeFiles(files);
    }
  } catch (...) {
    result = CabinetExtractResult{kExtractionException, win32::ERF{}, true};
  }
}

void CabinetExtractor::ExtractToFolder(CabinetExtractResult& result, const oru::string16_t& path,
                                       const oru::string16_t& folder, const CabinetFilter& filter) {
  try {
    const oru::string16_t cabinet_path = Backslashed(path);
    const oru::string16_t destination = Backslashed(folder);
    // Returning here comes before ExtractStaged, so a missing cabinet creates no folders.
    if (::win32::GetFileAttributesW(cabinet_path.c_str()) == ::win32::INVALID_FILE_ATTRIBUTES) {
      result = CabinetExtractResult{kCabinetMissing, win32::ERF{}, true};
      return;
    }
    ExtractContext context;
    context.filter = &filter;
    oru::string16_t source = AddressText(&context);
    source.push_back(u' ');
    source.append(cabinet_path);
    uint64_t size = 0;
    oru::filesystem::GetFileSize(cabinet_path, size);
    // ExtractStaged fills in the maker and the budget; up to here the context holds only the
    // filter.
    ExtractStaged(result, context, false, source, destination, size, filter, &cabinet_path, EffectiveLimits(),
                  m_closer, m_tracer.get());
  } catch (...) {
    result = CabinetExtractResult{kExtractionException, win32::ERF{}, true};
  }
}

void CabinetExtractor::VisitFiles(CabinetExtractResult& result, const oru::string16_t& path,
                                  const CabinetFilter& visitor) {
  try {
    const oru::string16_t cabinet_path = Backslashed(path);
    if (::win32::GetFileAttributesW(cabinet_path.c_str()) == ::win32::INVALID_FILE_ATTRIBUTES) {
      result = CabinetExtractResult{kCabinetMissing, win32::ERF{}, true};
      return;
    }
    ExtractContext context;
    context.filter = &visitor;
    oru::string16_t source = AddressText(&context);
    source.push_back(u' ');
    source.append(cabinet_path);
    // The handler is passed directly, without HandlerFor, so the visitor needs a target: an empty
    // one does not stand for every file.
    Drive(result, context, false, source, &NotifyVisit, m_tracer.get(), &cabinet_path);
  } catch (...) {
    result = CabinetExtractResult{kExtractionException, win32::ERF{}, true};
  }
}

std::unique_ptr<CabinetExtractor> CreateCabinetExtractor(std::shared_ptr<FileHandleCloser> closer) {
  return std::make_unique<CabinetExtractor>(std::move(closer), nullptr);
}

}  // namespace cabinet
