/*
 * Unpacks a cabinet through the caller's own open, read, seek, write and close callbacks, with
 * libarchive doing the decompression. FDICreate keeps the callbacks in a context, FDICopy uses it
 * as often as needed, and FDIDestroy gives it back. A copy parses the header itself for the names
 * and numbers that the notifications carry, then rewinds and lets libarchive read the same handle.
 * Where libarchive would refuse a cabinet of a set, some header bytes are replaced as they pass
 * through the read callback. Failures inside a copy travel as exceptions and end up in the
 * caller's ERF.
 */
#include "win32/files/cabinet.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr uint32_t kMagic = 0x46444921;  // "FDI!"
constexpr uint32_t kHeaderSize = 36;
constexpr uint16_t kFlagPrevCabinet = 0x1;
constexpr uint16_t kFlagNextCabinet = 0x2;
constexpr uint16_t kFlagReservePresent = 0x4;
constexpr uint16_t kFolderContinuedFromPrev = 0xFFFD;
constexpr uint16_t kFolderContinuedToNext = 0xFFFE;
constexpr uint16_t kFolderContinuedPrevAndNext = 0xFFFF;
// The compression types libarchive decodes: none, MSZIP and LZX.
constexpr uint16_t kCompressionMask = 0x000F;
constexpr uint16_t kCompressionNone = 0;
constexpr uint16_t kCompressionMszip = 1;
constexpr uint16_t kCompressionLzx = 3;
// Longest name or cabinet name the format allows, terminator included.
constexpr size_t kMaxText = 256;
constexpr UINT kBlock = 32768;

// Lives in memory from the caller's `alloc`. `erf` is borrowed and written by later copies, so it
// must outlive the context.
struct Context {
  uint32_t magic = kMagic;
  PFNALLOC alloc;
  PFNFREE free;
  PFNOPEN open;
  PFNREAD read;
  PFNWRITE write;
  PFNCLOSE close;
  PFNSEEK seek;
  ERF* erf;
};

// Reads the mark through the pointer, so a non-null `fdi` must point to readable memory; without
// the mark the answer is null.
Context* ContextOf(HFDI fdi) {
  auto* context = static_cast<Context*>(fdi);
  return context != nullptr && context->magic == kMagic ? context : nullptr;
}

// `data_offset` counts from the start of the cabinet, and `blocks` is the number of data blocks
// found from there on.
struct Folder {
  uint32_t data_offset = 0;
  uint16_t blocks = 0;
  uint16_t compression = 0;
};

struct File {
  uint32_t size = 0;
  uint32_t offset = 0;  // in its folder's data
  // An index into the folders, or one of the three kFolderContinued values.
  uint16_t folder = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t attributes = 0;
  std::string name;  // the bytes as stored
};

// What the cabinet really says, as the notifications report it. `view` alone holds the altered
// bytes, as pairs of cabinet offset and value, and just libarchive gets to see them.
struct Header {
  // Bytes libarchive sees changed: the header as one of a cabinet alone.
  std::vector<std::pair<uint32_t, uint8_t>> view;
  uint16_t flags = 0;
  // Extra bytes in the head of every data block, to be stepped over when walking the blocks.
  uint8_t data_reserve = 0;
  uint16_t set_id = 0;
  uint16_t cabinet_index = 0;
  std::string prev_cabinet, prev_disk, next_cabinet, next_disk;
  std::vector<Folder> folders;
  std::vector<File> files;
};

// A failure of the copy, carried out to FDICopy as its ERF operation.
struct CopyFailure {
  int operation;
};

// Unwinds to FDICopy, so that the handles and the archive are released on the way. The callbacks
// that libarchive calls return ARCHIVE_FATAL instead, because an exception must not cross C code.
[[noreturn]] void Fail(int operation) { throw CopyFailure{operation}; }

// Cabinet numbers are little-endian: the bytes 24 00 in hex give 36.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The cabinet's handle, closed through the caller's callback however the copy
// ends; so is an output handle FDI still holds.
class Handles {
 public:
  explicit Handles(Context& fdi) : m_fdi(fdi) {}
  ~Handles() {
    CloseOutput();
    if (cabinet != -1) m_fdi.close(cabinet);
  }
  void CloseOutput() {
    // Neither 0 nor -1 is an open output: 0 also stands for "none held" here.
    if (output == 0 || output == -1) return;
    const INT_PTR handle = output;
    // Cleared before the callback runs, so the handle cannot be closed a second time.
    output = 0;
    m_fdi.close(handle);
  }
  INT_PTR cabinet = -1;
  INT_PTR output = 0;

 private:
  Context& m_fdi;
};

class Reader {
 public:
  Reader(Context& fdi, INT_PTR handle) : m_fdi(fdi), m_handle(handle) {}

  // A short read and the callback's error value both differ from `size`, so one test covers them.
  // `failure` lets the caller say what the missing bytes mean.
  void Exactly(void* buffer, UINT size, int failure) {
    const UINT got = m_fdi.read(m_handle, buffer, size);
    if (got != size) Fail(failure);
  }
  std::string Text() {
    std::string text;
    for (;;) {
      char c = 0;
      Exactly(&c, 1, FDIERROR_CORRUPT_CABINET);
      if (c == '\0') return text;
      // Lets through 255 characters and the terminator; a 256th character fails, so damaged data
      // cannot make the text grow without end.
      if (text.size() + 1 >= kMaxText) Fail(FDIERROR_CORRUPT_CABINET);
      text.push_back(c);
    }
  }
  void Skip(uint32_t count) {
    if (count > 0 && m_fdi.seek(m_handle, static_cast<LONG>(count), SEEK_CUR) == -1) Fail(FDIERROR_CORRUPT_CABINET);
  }
  void SeekTo(uint32_t offset) {
    // The callback takes a signed LONG, in which a larger offset would turn negative.
    if (offset > 0x7FFFFFFF || m_fdi.seek(m_handle, static_cast<LONG>(offset), SEEK_SET) != static_cast<LONG>(offset)) {
      Fail(FDIERROR_CORRUPT_CABINET);
    }
  }

 private:
  Context& m_fdi;
  INT_PTR m_handle;
};

// libarchive refuses the compressed folders of a cabinet that belongs to a
// set; FDI reads such a cabinet up to its first file that continues. So
// libarchive is shown a cabinet alone: the names of the other cabinets
// become reserved header bytes of the same length, and every offset stays.
void HideCabinetSet(Header& header, uint16_t header_reserve) {
  // A cabinet that stands alone needs no change.
  if ((header.flags & (kFlagPrevCabinet | kFlagNextCabinet)) == 0) return;
  auto text_size = [](const std::string& text) { return static_cast<uint32_t>(text.size() + 1); };
  uint32_t names = 0;
  if ((header.flags & kFlagPrevCabinet) != 0) names += text_size(header.prev_cabinet) + text_size(header.prev_disk);
  if ((header.flags & kFlagNextCabinet) != 0) names += text_size(header.next_cabinet) + text_size(header.next_disk);
  const uint16_t flags = static_cast<uint16_t>((header.flags & ~(kFlagPrevCabinet | kFlagNextCabinet)) |
                                               kFlagReservePresent);
  uint32_t reserve = 0;
  if ((header.flags & kFlagReservePresent) != 0) {
    // The reserve's four size bytes are already there, so just the header part grows, by the
    // length of the names that follow it.
    reserve = header_reserve + names;
  } else if (names >= 4) {
    // Names of 6 and 3 bytes take up 9: four become the size fields and 5 the reserve, so the
    // folders still begin at 36 + 9.
    reserve = names - 4;  // the reserve's own four bytes take the names' place
    // These two hold the reserve sizes per folder and per data block. The cabinet has neither, and
    // without the zeros name bytes would be read as sizes.
    header.view.emplace_back(kHeaderSize + 2, 0);
    header.view.emplace_back(kHeaderSize + 3, 0);
  } else {
    // Two empty names take 2 bytes, too few for the size fields, so nothing is changed.
    return;
  }
  if (reserve > 60000) {
    // Drops the two zeros that may have been added above: the view changes the header completely
    // or not at all.
    header.view.clear();
    return;
  }
  // The flags lie at offsets 30 and 31, where ReadHeader takes them from, low byte first.
  header.view.emplace_back(30, static_cast<uint8_t>(flags));
  header.view.emplace_back(31, static_cast<uint8_t>(flags >> 8));
  header.view.emplace_back(kHeaderSize, static_cast<uint8_t>(reserve));
  header.view.emplace_back(kHeaderSize + 1, static_cast<uint8_t>(reserve >> 8));
}

// libarchive reads a folder from its first byte on and refuses a file
// continued from a previous cabinet. Such a file begins the first folder: it
// is shown as a file of that folder holding the bytes of it that lie here
// (up to the next file of the folder, or the folder's end), which FDI then
// skips.
void ShowPartialFilesAsWhole(Header& header, const std::vector<uint32_t>& partial_at, Reader& in) {
  // Handles exactly one continued file, and it must be the first entry; other layouts are shown as
  // they are.
  if (partial_at.size() != 1 || header.folders.empty() || header.files.empty() ||
      header.files.front().folder != kFolderContinuedFromPrev) {
    return;
  }
  uint32_t here = 0;
  bool bounded = false;
  for (size_t i = 1; i < header.files.size() && !bounded; ++i) {
    if (header.files[i].folder != 0) continue;
    // If the next file of folder 0 begins at 5000, the continued one is shown with 5000 bytes.
    here = header.files[i].offset;
    bounded = true;
  }
  if (!bounded) {
    // The folder's own size: the sum of its blocks' uncompressed sizes.
    const Folder& folder = header.folders.front();
    // Moves the cabinet's position, which is harmless because Copy rewinds before libarchive
    // starts.
    in.SeekTo(folder.data_offset);
    for (uint16_t block = 0; block < folder.blocks; ++block) {
      uint8_t raw[8];
      in.Exactly(raw, 8, FDIERROR_CORRUPT_CABINET);
      // A block's head has its stored size at 4 and its unpacked size at 6. Blocks that unpack to
      // 32768 and 1000 bytes give 33768.
      here += Le16(raw + 6);
      in.Skip(header.data_reserve + Le16(raw + 4));
    }
  }
  // The entry's size lies at 0, its offset at 4 and its folder at 8, as ReadHeader parses them.
  const uint32_t at = partial_at.front();
  for (int i = 0; i < 4; ++i) header.view.emplace_back(at + i, static_cast<uint8_t>(here >> (8 * i)));
  header.view.emplace_back(at + 4 + 0, 0);  // from the folder's first byte
  header.view.emplace_back(at + 4 + 1, 0);
  header.view.emplace_back(at + 4 + 2, 0);
  header.view.emplace_back(at + 4 + 3, 0);
  header.view.emplace_back(at + 8, 0);  // in the first folder
  header.view.emplace_back(at + 9, 0);
}

// Reads the parts in the order in which they are stored, since most are found just by where the
// one before ends: fixed header, reserve, names, folders. The file entries have an offset of their
// own.
Header ReadHeader(Context& fdi, INT_PTR handle) {
  Reader in(fdi, handle);
  uint8_t raw[kHeaderSize];
  // Too few bytes for a header means that this is no cabinet; from here on a short read means a
  // damaged one.
  in.Exactly(raw, kHeaderSize, FDIERROR_NOT_A_CABINET);
  if (std::memcmp(raw, "MSCF", 4) != 0) Fail(FDIERROR_NOT_A_CABINET);
  if (raw[25] != 1) Fail(FDIERROR_UNKNOWN_CABINET_VERSION);
  Header header;
  const uint32_t files_offset = Le32(raw + 16);
  const uint16_t folder_count = Le16(raw + 26);
  const uint16_t file_count = Le16(raw + 28);
  header.flags = Le16(raw + 30);
  header.set_id = Le16(raw + 32);
  header.cabinet_index = Le16(raw + 34);
  uint8_t folder_reserve = 0;
  uint16_t header_reserve = 0;
  if ((header.flags & kFlagReservePresent) != 0) {
    uint8_t reserve[4];
    in.Exactly(reserve, 4, FDIERROR_CORRUPT_CABINET);
    header_reserve = Le16(reserve);
    folder_reserve = reserve[2];
    header.data_reserve = reserve[3];
    in.Skip(header_reserve);
  }
  if ((header.flags & kFlagPrevCabinet) != 0) {
    header.prev_cabinet = in.Text();
    header.prev_disk = in.Text();
  }
  if ((header.flags & kFlagNextCabinet) != 0) {
    header.next_cabinet = in.Text();
    header.next_disk = in.Text();
  }
  // Needs the names, whose lengths decide the size of the reserve shown.
  HideCabinetSet(header, header_reserve);
  for (uint16_t i = 0; i < folder_count; ++i) {
    uint8_t raw_folder[8];
    in.Exactly(raw_folder, 8, FDIERROR_CORRUPT_CABINET);
    in.Skip(folder_reserve);
    header.folders.push_back(Folder{Le32(raw_folder), Le16(raw_folder + 4), Le16(raw_folder + 6)});
  }
  in.SeekTo(files_offset);
  std::vector<uint32_t> partial_at;  // where the entries of files continued from before begin
  uint32_t entry_at = files_offset;
  for (uint16_t i = 0; i < file_count; ++i) {
    uint8_t raw_file[16];
    in.Exactly(raw_file, 16, FDIERROR_CORRUPT_CABINET);
    File file;
    file.size = Le32(raw_file);
    file.offset = Le32(raw_file + 4);
    file.folder = Le16(raw_file + 8);
    file.date = Le16(raw_file + 10);
    file.time = Le16(raw_file + 12);
    file.attributes = Le16(raw_file + 14);
    file.name = in.Text();
    // FolderOf indexes the folders without a check of its own and depends on this one. The three
    // kFolderContinued values are no indexes and pass.
    if (file.folder < kFolderContinuedFromPrev && file.folder >= header.folders.size()) Fail(FDIERROR_CORRUPT_CABINET);
    if (file.folder == kFolderContinuedFromPrev) partial_at.push_back(entry_at);
    // An entry is 16 bytes, the name and its terminator: "a.txt" takes 22.
    entry_at += 16 + static_cast<uint32_t>(file.name.size()) + 1;
    header.files.push_back(std::move(file));
  }
  // Comes last, since it needs the complete lists and may move the read position.
  ShowPartialFilesAsWhole(header, partial_at, in);
  return header;
}

bool ContinuesFromPrevious(const File& file) {
  return file.folder == kFolderContinuedFromPrev || file.folder == kFolderContinuedPrevAndNext;
}
bool ContinuesInNext(const File& file) {
  return file.folder == kFolderContinuedToNext || file.folder == kFolderContinuedPrevAndNext;
}

// The folder a file's data lies in: a file that continues lies in the last
// folder of this cabinet, one continued from before in the first.
const Folder& FolderOf(const Header& header, const File& file) {
  if (header.folders.empty()) Fail(FDIERROR_CORRUPT_CABINET);
  if (file.folder == kFolderContinuedFromPrev) return header.folders.front();
  // Covers 0xFFFE and 0xFFFF, the two values of files that go on in the next cabinet.
  if (file.folder >= kFolderContinuedToNext) return header.folders.back();
  return header.folders[file.folder];
}

// libarchive reads the cabinet through the caller's callbacks.
struct Source {
  Context* fdi;
  INT_PTR handle;
  const std::vector<std::pair<uint32_t, uint8_t>>* view;
  // The cabinet offset of the next byte to be read. It must agree with the callback's own
  // position, or the changed bytes would land in the wrong places.
  int64_t position;
  uint8_t buffer[kBlock];
};

la_ssize_t SourceRead(archive*, void* data, const void** buffer) {
  auto* source = static_cast<Source*>(data);
  const UINT got = source->fdi->read(source->handle, source->buffer, kBlock);
  if (got == static_cast<UINT>(-1)) return ARCHIVE_FATAL;
  for (const auto& [offset, byte] : *source->view) {
    // Checked for each block read, so the changes show up again when libarchive seeks back. With
    // `position` 32768, the byte for offset 32770 goes to buffer[2].
    if (offset >= source->position && offset < source->position + got) {
      source->buffer[offset - source->position] = byte;
    }
  }
  source->position += got;
  *buffer = source->buffer;
  return static_cast<la_ssize_t>(got);
}

la_int64_t SourceSeek(archive*, void* data, la_int64_t offset, int whence) {
  auto* source = static_cast<Source*>(data);
  // Keeps the cast to LONG from changing the value.
  if (offset > 0x7FFFFFFF || offset < -0x7FFFFFFF) return ARCHIVE_FATAL;
  const LONG position = source->fdi->seek(source->handle, static_cast<LONG>(offset), whence);
  if (position == -1) return ARCHIVE_FATAL;
  source->position = position;
  return static_cast<la_int64_t>(position);
}

la_int64_t SourceSkip(archive* a, void* data, la_int64_t request) {
  const int64_t before = static_cast<Source*>(data)->position;
  const la_int64_t after = SourceSeek(a, data, request, SEEK_CUR);
  // libarchive wants the number of bytes skipped. After a failed seek the answer is 0, and it
  // reads its way forward instead.
  return after < 0 ? 0 : after - before;
}

class Archive {
 public:
  Archive() : m_archive(archive_read_new()) {
    if (m_archive == nullptr) Fail(FDIERROR_ALLOC_FAIL);
  }
  ~Archive() { archive_read_free(m_archive); }
  archive* get() const { return m_archive; }

 private:
  archive* m_archive;
};

// -1 from the callback ends the copy as an abort by the user; what other answers mean is left to
// the place that asked.
INT_PTR Notify(PFNFDINOTIFY notify, FDINOTIFICATIONTYPE type, FDINOTIFICATION& n) {
  const INT_PTR answer = notify(type, &n);
  if (answer == -1) Fail(FDIERROR_USER_ABORT);
  return answer;
}

// Hands out the string's own buffer, because the notification takes a plain char*. The pointer is
// good as long as the string lives and is not resized.
char* Text(std::string& text) { return text.data(); }

void Copy(Context& fdi, std::string path, char* prefix, PFNFDINOTIFY notify, void* user) {
  Handles handles(fdi);
  handles.cabinet = fdi.open(path.data(), kFdiOpenBinary | kFdiOpenReadOnly | kFdiOpenSequential, 0);
  if (handles.cabinet == -1) Fail(FDIERROR_CABINET_NOT_FOUND);
  Header header = ReadHeader(fdi, handles.cabinet);

  std::string path_prefix(prefix != nullptr ? prefix : "");
  FDINOTIFICATION info{};
  info.psz1 = Text(header.next_cabinet);
  info.psz2 = Text(header.next_disk);
  info.psz3 = Text(path_prefix);
  info.pv = user;
  info.setID = header.set_id;
  info.iCabinet = header.cabinet_index;
  // The order the callback sees: cabinet information, then the files continued from before, then
  // the files to copy.
  Notify(notify, fdintCABINET_INFO, info);
  for (File& file : header.files) {
    if (!ContinuesFromPrevious(file)) continue;
    FDINOTIFICATION partial{};
    partial.psz1 = Text(file.name);
    partial.psz2 = Text(header.prev_cabinet);
    partial.psz3 = Text(header.prev_disk);
    partial.pv = user;
    Notify(notify, fdintPARTIAL_FILE, partial);
  }

  // ReadHeader left the position somewhere inside the cabinet, while the source starts counting at
  // 0.
  if (fdi.seek(handles.cabinet, 0, SEEK_SET) != 0) Fail(FDIERROR_CORRUPT_CABINET);
  auto source = std::make_unique<Source>();
  source->fdi = &fdi;
  source->handle = handles.cabinet;
  source->view = &header.view;
  source->position = 0;
  // Declared after the handles, the header and the source, so it is destroyed before them:
  // libarchive may still use its callback data until it is freed.
  Archive reader;
  archive_read_support_format_cab(reader.get());
  archive_read_set_read_callback(reader.get(), &SourceRead);
  archive_read_set_seek_callback(reader.get(), &SourceSeek);
  archive_read_set_skip_callback(reader.get(), &SourceSkip);
  archive_read_set_callback_data(reader.get(), source.get());
  if (archive_read_open1(reader.get()) != ARCHIVE_OK) Fail(FDIERROR_CORRUPT_CABINET);

  std::vector<uint8_t> buffer(kBlock);
  for (File& file : header.files) {
    if (ContinuesInNext(file) && (header.flags & kFlagNextCabinet) != 0) {
      FDINOTIFICATION next{};
      next.psz1 = Text(header.next_cabinet);
      next.psz2 = Text(header.next_disk);
      next.psz3 = Text(path_prefix);
      next.pv = user;
      next.fdie = FDIERROR_NONE;
      Notify(notify, fdintNEXT_CABINET, next);
      // The next cabinet of a set is not read here.
      Fail(FDIERROR_CABINET_NOT_FOUND);
    }
    archive_entry* entry = nullptr;
    // Steps libarchive on by one entry for every file of the header, so the two lists stay level.
    // That is why a file continued from before is passed over just after this call.
    if (archive_read_next_header(reader.get(), &entry) < ARCHIVE_WARN) Fail(FDIERROR_CORRUPT_CABINET);
    if (ContinuesFromPrevious(file)) continue;
    // The low four bits name the method and the rest are its settings: 0x1503 gives 3, LZX. Tested
    // before the callback is asked, so no output is opened for a folder that cannot be unpacked.
    const uint16_t compression = FolderOf(header, file).compression & kCompressionMask;
    if (compression != kCompressionNone && compression != kCompressionMszip && compression != kCompressionLzx) {
      Fail(FDIERROR_BAD_COMPR_TYPE);
    }
    FDINOTIFICATION copy{};
    copy.cb = static_cast<LONG>(file.size);
    copy.psz1 = Text(file.name);
    copy.pv = user;
    copy.date = file.date;
    copy.time = file.time;
    copy.attribs = file.attributes;
    copy.setID = header.set_id;
    copy.iCabinet = header.cabinet_index;
    copy.iFolder = file.folder;
    const INT_PTR output = Notify(notify, fdintCOPY_FILE, copy);
    // 0 declines the file; its data is passed over and the next file follows.
    if (output == 0) {
      if (archive_read_data_skip(reader.get()) < ARCHIVE_WARN) Fail(FDIERROR_MDI_FAIL);
      continue;
    }
    // Held from here on, so that a failure while unpacking or writing closes the output.
    handles.output = output;
    for (;;) {
      const la_ssize_t got = archive_read_data(reader.get(), buffer.data(), buffer.size());
      if (got < 0) Fail(FDIERROR_MDI_FAIL);
      if (got == 0) break;
      // A short write, such as on a full disk, fails the copy.
      if (fdi.write(output, buffer.data(), static_cast<UINT>(got)) != static_cast<UINT>(got)) Fail(FDIERROR_TARGET_FILE);
    }
    FDINOTIFICATION close{};
    close.hf = output;
    close.psz1 = Text(file.name);
    close.pv = user;
    close.date = file.date;
    close.time = file.time;
    // The execute bit is not passed on as an attribute; `cb` carries it as 1 or 0.
    close.attribs = static_cast<USHORT>(file.attributes & ~kCabAttributeExecute);
    close.cb = (file.attributes & kCabAttributeExecute) != 0 ? 1 : 0;
    close.setID = header.set_id;
    close.iCabinet = header.cabinet_index;
    close.iFolder = file.folder;
    // The callback closes the output from here on, whatever it answers.
    handles.output = 0;
    // 0 says that the callback could not finish the file; -1 has already ended the copy inside
    // Notify.
    if (Notify(notify, fdintCLOSE_FILE_INFO, close) == 0) Fail(FDIERROR_TARGET_FILE);
  }
  // Sent once, after the last file, with the number of folders in `iFolder`.
  FDINOTIFICATION done{};
  done.pv = user;
  done.setID = header.set_id;
  done.iCabinet = header.cabinet_index;
  done.iFolder = static_cast<USHORT>(header.folders.size());
  Notify(notify, fdintENUMERATE, done);
}

void Report(ERF* erf, int operation) {
  // FDICreate reports a null `erf` as a bad parameter through this same function.
  if (erf == nullptr) return;
  erf->erfOper = operation;
  erf->erfType = 0;
  erf->fError = kTrue;
}

}  // namespace

HFDI FDICreate(PFNALLOC alloc, PFNFREE free, PFNOPEN open, PFNREAD read, PFNWRITE write, PFNCLOSE close,
               PFNSEEK seek, int cpu_type, ERF* erf) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("FDICreate", &injected)) {
    SetLastError(injected);
    Report(erf, static_cast<int>(injected));
    return nullptr;
  }
  if (alloc == nullptr || free == nullptr || open == nullptr || read == nullptr || write == nullptr ||
      close == nullptr || seek == nullptr || erf == nullptr || cpu_type < cpuUNKNOWN || cpu_type > 1) {
    SetLastError(kErrorInvalidParameter);
    Report(erf, FDIERROR_NONE);
    return nullptr;
  }
  void* memory = alloc(sizeof(Context));
  if (memory == nullptr) {
    Report(erf, FDIERROR_ALLOC_FAIL);
    return nullptr;
  }
  // Built in the caller's memory, so it must go back through the caller's `free` and never through
  // delete.
  auto* context = new (memory) Context;
  context->alloc = alloc;
  context->free = free;
  context->open = open;
  context->read = read;
  context->write = write;
  context->close = close;
  context->seek = seek;
  context->erf = erf;
  return context;
}

// Turns a CopyFailure or a lack of memory into the ERF and false. It is not noexcept: another
// exception, such as one thrown by a callback, goes on to the caller after the handles are closed.
BOOL FDICopy(HFDI fdi, char* cabinet_name, char* cabinet_path, int, PFNFDINOTIFY notify, PFNFDIDECRYPT, void* user) {
  Context* context = ContextOf(fdi);
  if (context == nullptr || cabinet_name == nullptr || notify == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  DWORD injected = 0;
  if (TakeCallFailure("FDICopy", &injected)) {
    SetLastError(injected);
    Report(context->erf, static_cast<int>(injected));
    return kFalse;
  }
  try {
    std::string path(cabinet_path != nullptr ? cabinet_path : "");
    // Joined without a separator: "/opt/ztr/" and "a.cab" give "/opt/ztr/a.cab", so the path must
    // bring its own slash.
    path += cabinet_name;
    Copy(*context, std::move(path), cabinet_path, notify, user);
    return kTrue;
  } catch (const CopyFailure& failure) {
    Report(context->erf, failure.operation);
    return kFalse;
  } catch (const std::bad_alloc&) {
    Report(context->erf, FDIERROR_ALLOC_FAIL);
    return kFalse;
  }
}

BOOL FDIDestroy(HFDI fdi) noexcept {
  Context* context = ContextOf(fdi);
  if (context == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  // A failure on demand leaves the context intact, so it can still be used and destroyed later.
  if (FailOnDemand("FDIDestroy")) return kFalse;
  // Copied out first, because the pointer lies in the very memory that is about to be released.
  PFNFREE free = context->free;
  context->magic = 0;
  context->~Context();
  free(context);
  return kTrue;
}

}  // namespace win32
