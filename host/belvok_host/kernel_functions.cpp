/*
 * Supplies the table of kernel functions a root starts with, and implements tracing, printf, text
 * conversion, string assignment and a few process queries. DefaultKernelFunctions first fills the
 * table with a recording placeholder for each import, then overwrites the entries that have real
 * behaviour and appends further ones. Conversion and assignment share one path: Decode turns the
 * source into code points, and EncodeUtf16 or EncodeUtf8 writes them in the target form.
 * KernelTrace and KernelAssignString need a current root and answer kNotInitialized without one;
 * the session isolation level is the one piece of state held here.
 */
#include "belvok_host/kernel_functions.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "belvok_host/belvok_root.h"
#include "belvok_host/kernel_compare.h"
#include "belvok_host/kernel_functions_scheduler.h"
#include "belvok_host/kernel_functions_shared.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "win32/processes/wts.h"
#include "win32/security/token.h"

namespace belvok_host {

namespace {

using oru::result_t;
using oru::text::MultiByteCharConverter;
using oru::text::Utf16CharConverter;

constexpr result_t kNotInitialized = oru::MakeResult(0x8000006B);
// Characters a string may hold; keeps (capacity x 2 + 2) inside 32 bits.
constexpr uint64_t kMaxStringLength = 0x7FFFFFFE;

// Both code pages take the same multi-byte path in Decode and KernelConvert.
bool IsUtf8(int32_t code_page) noexcept {
  return code_page == belvok::kCodePageMinus12 || code_page == belvok::kCodePageMinus14;
}
bool IsKnown(int32_t code_page) noexcept { return code_page == belvok::kCodePageUtf16 || IsUtf8(code_page); }

// Without a current root the call simply goes unrecorded, so functions that need no host still
// work then.
void Record(belvok::KernelId id, std::vector<uintptr_t> args = {}) {
  if (BelvokRoot* root = BelvokRoot::Current()) {
    root->Record({BelvokRoot::Table::Kernel, id.function, id.module, nullptr, std::move(args)});
  }
}

// How far a source text goes: exactly `size` bytes, or up to its first zero
// unit (within `size` bytes when size is not 0).
enum class Extent { Exact, UpToZero };

// The code points of a text; false when the text does not decode (an odd
// UTF-16 size included). UTF-16 is read unit by unit, so any alignment works.
bool Decode(const void* text, uint32_t size, Extent extent, int32_t code_page, std::u32string& out) {
  out.clear();
  if (code_page == belvok::kCodePageUtf16) {
    if (size % 2 != 0) return false;
    const auto* bytes = static_cast<const unsigned char*>(text);
    // Size 0 sets no bound here, so the caller's text must hold a zero unit; reading goes on until
    // it is found.
    const bool unbounded = extent == Extent::UpToZero && size == 0;
    std::u16string units;
    for (size_t i = 0; unbounded || i < size / 2; ++i) {
      char16_t unit;
      std::memcpy(&unit, bytes + 2 * i, sizeof unit);
      if (extent == Extent::UpToZero && unit == 0) break;
      units.push_back(unit);
    }
    const char16_t* end = units.data() + units.size();
    for (const char16_t* at = units.data(); at < end;) {
      uint32_t code_point = 0;
      at += Utf16CharConverter::Decode(at, end, &code_point);
      out.push_back(code_point);
    }
    return true;
  }
  const auto* first = static_cast<const char*>(text);
  size_t count = size;
  if (extent == Extent::UpToZero) {
    // If no zero lies within the size, std::find returns the end and the whole size counts:
    // "ab\0c" with size 4 gives 2, "abcd" with size 4 gives 4.
    count = size == 0 ? std::strlen(first) : std::find(first, first + size, '\0') - first;
  }
  const char* end = first + count;
  for (const char* at = first; at < end;) {
    uint32_t code_point = 0;
    const uint32_t used = MultiByteCharConverter::Decode(at, end, &code_point);
    // A count of 0 means malformed input. Leaving here also keeps the loop from standing still, as
    // the position moves by that count.
    if (used == 0) return false;
    out.push_back(code_point);
    at += used;
  }
  return true;
}

// One code point that cannot be encoded refuses the whole text. The output then holds the part
// before it, so a caller must drop it on false.
bool EncodeUtf16(const std::u32string& code_points, std::u16string& out) {
  out.clear();
  char16_t units[Utf16CharConverter::kMaxUnits];
  for (const uint32_t code_point : code_points) {
    const uint32_t n = Utf16CharConverter::Encode(code_point, units);
    if (n == 0) return false;
    out.append(units, n);
  }
  return true;
}

bool EncodeUtf8(const std::u32string& code_points, std::string& out) {
  out.clear();
  char bytes[MultiByteCharConverter::kMaxUnits];
  for (const uint32_t code_point : code_points) {
    const uint32_t n = MultiByteCharConverter::Encode(code_point, bytes);
    if (n == 0) return false;
    out.append(bytes, n);
  }
  return true;
}

// An operation is not told under which id it was called. One instance per index gives each import
// a function of its own that knows which id to record.
template <size_t Index>
result_t KernelPlaceholder() {
  Record(belvok::kKernelImports[Index]);
  return oru::eNotSupported;
}

// The fold over the comma operator runs left to right, so the entries are appended in the order of
// kKernelImports.
template <size_t... Indexes>
void AddPlaceholders(std::vector<std::pair<belvok::KernelId, belvok::Operation>>& out,
                     std::index_sequence<Indexes...>) {
  (out.emplace_back(belvok::kKernelImports[Indexes],
                    reinterpret_cast<belvok::Operation>(&KernelPlaceholder<Indexes>)),
   ...);
}

// The cast drops the signature; a caller has to cast back to the function's real type before
// calling it.
template <class Fn>
belvok::Operation AsOperation(Fn function) noexcept {
  return reinterpret_cast<belvok::Operation>(function);
}

// The framework's own conversion "%terr" (a result code) in printf's terms.
std::string WithResultCodes(const char* format) {
  std::string out(format);
  // The replacement is six characters long, so the search resumes just behind it: "rc=%terr!"
  // becomes "rc=0x%08x!". It still takes one argument from the list, so the arguments after it
  // stay in step.
  for (size_t at = out.find("%terr"); at != std::string::npos; at = out.find("%terr", at + 6)) {
    out.replace(at, 5, "0x%08x");
  }
  return out;
}

}  // namespace

// Formats in two passes: the first only measures, the second writes into a string of exactly that
// length, so a long message is not cut. The record is made before the checks, so refused calls
// show up there too.
result_t KernelTrace(void* object, uint32_t level, const char* format, va_list* args) {
  Record(belvok::kTrace, {reinterpret_cast<uintptr_t>(object), level});
  BelvokRoot* root = BelvokRoot::Current();
  if (root == nullptr) return kNotInitialized;
  if (format == nullptr || args == nullptr) return oru::eInvalidArgument;
  const std::string translated = WithResultCodes(format);
  // vsnprintf uses up the list it is given. Each pass therefore gets its own copy, and the
  // caller's list stays where it was.
  va_list copy;
  va_copy(copy, *args);
  const int length = std::vsnprintf(nullptr, 0, translated.c_str(), copy);
  va_end(copy);
  if (length < 0) return oru::eInvalidArgument;
  std::string line(static_cast<size_t>(length), '\0');
  va_copy(copy, *args);
  // The extra one is the string's own closing zero, which vsnprintf writes as well; without it the
  // last character would be lost.
  std::vsnprintf(line.data(), line.size() + 1, translated.c_str(), copy);
  va_end(copy);
  root->EmitTrace(level, line);
  return oru::sOk;
}

// Answers the length the full text needs, without its zero, even when the buffer cuts it: "hello"
// into 3 bytes stores "he" and answers 5. A null buffer with size 0 just measures, and bad
// arguments give -1. Unlike KernelTrace, it does not translate "%terr".
int32_t KernelPrintf(char* buffer, uint32_t size, const char* format, va_list args) {
  Record(belvok::kPrintf);
  if (format == nullptr || (buffer == nullptr && size != 0)) return -1;
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(buffer, size, format, copy);
  va_end(copy);
  return length;
}

// Sizes and the answered length count bytes, and the length includes the closing zero: the two
// UTF-8 bytes "AB" become three UTF-16 units, so 6. The source is taken at its exact size, so
// zeros inside it are converted like other characters.
result_t KernelConvert(void* destination, uint32_t destination_size, int32_t destination_code_page,
                       const void* source, uint32_t source_size, int32_t source_code_page, uint32_t flags,
                       uint32_t* out_length) {
  Record(belvok::kConvert);
  if (!IsKnown(destination_code_page) || !IsKnown(source_code_page)) return oru::eInvalidArgument;
  if ((source == nullptr && source_size != 0) || (destination == nullptr && destination_size != 0)) {
    return oru::eInvalidArgument;
  }
  std::u32string code_points;
  // An empty source, null included, skips decoding and yields just the closing zero.
  if (source_size != 0 && !Decode(source, source_size, Extent::Exact, source_code_page, code_points)) {
    return oru::eInvalidArgument;
  }
  // The converted text with its zero, as bytes.
  std::string bytes;
  if (destination_code_page == belvok::kCodePageUtf16) {
    std::u16string units;
    if (!EncodeUtf16(code_points, units)) return oru::eInvalidArgument;
    units.push_back(u'\0');
    bytes.assign(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t));
  } else {
    if (!EncodeUtf8(code_points, bytes)) return oru::eInvalidArgument;
    bytes.push_back('\0');
  }
  if (bytes.size() > UINT32_MAX) return oru::eOutOfMemory;
  const auto needed = static_cast<uint32_t>(bytes.size());
  // Stored before the size check, so a caller can pass no destination, get eBufferTooSmall and
  // learn how much to provide. The need is at least one byte, so a null destination of size 0 does
  // not reach the copy.
  if (out_length != nullptr) *out_length = needed;
  if (destination_size < needed) return oru::eBufferTooSmall;
  std::memcpy(destination, bytes.data(), needed);
  return oru::sOk;
}

// Replaces the units from position to position + count by the text. With length 5, position 1,
// count 2 and 4 new units the result has 5 - 2 + 4 = 7. Count 0 inserts and an empty text deletes.
// Whatever can fail comes before the first write, so a failed call leaves the string as it was.
result_t KernelAssignString(cStringObj* string, uint32_t position, uint32_t count, const void* text,
                            uint32_t length, int32_t code_page) {
  Record(belvok::kAssignString);
  BelvokRoot* root = BelvokRoot::Current();
  if (root == nullptr) return kNotInitialized;
  if (string == nullptr || text == nullptr || !IsKnown(code_page)) return oru::eInvalidArgument;

  // A string without data counts as empty, whatever its length field says.
  const uint32_t old_length = string->data == nullptr ? 0 : string->length;
  if (position > old_length) return belvok::kRangeOutsideString;
  if (count == belvok::kToEnd) count = old_length - position;
  if (uint64_t{position} + count > old_length) return belvok::kRangeOutsideString;

  std::u32string code_points;
  std::u16string inserted;
  // The text is copied into a buffer of its own before the string changes, so it may point into
  // that same string.
  if (!Decode(text, length, Extent::UpToZero, code_page, code_points) || !EncodeUtf16(code_points, inserted)) {
    return oru::eInvalidArgument;
  }
  // The count is at most the old length by now, so the subtraction cannot wrap.
  const uint64_t new_length = uint64_t{old_length} - count + inserted.size();
  if (new_length > kMaxStringLength) return oru::eOutOfMemory;

  const uint32_t tail = old_length - position - count;
  const auto n = static_cast<uint32_t>(new_length);
  // The capacity leaves out the closing zero. Blocks are allocated with one unit more, so writing
  // data[n] is within bounds even when n equals the capacity.
  if (string->data != nullptr && n <= string->capacity) {
    char16_t* data = string->data;
    // The tail moves first, since a longer text would overwrite its start; memmove is needed
    // because its old and new places can overlap.
    std::memmove(data + position + inserted.size(), data + position + count, tail * sizeof(char16_t));
    std::memcpy(data + position, inserted.data(), inserted.size() * sizeof(char16_t));
    data[n] = u'\0';
    string->length = n;
    return oru::sOk;
  }

  // A new block: the kept head, the text, the kept tail; then the old goes.
  uint64_t capacity = n;
  if (string->data != nullptr) {
    // Growing by half keeps repeated appends from reallocating each time: capacity 10 with 12
    // needed gives 15, with 40 needed gives 40. A first block gets exactly the length needed.
    capacity = std::max<uint64_t>(n, uint64_t{string->capacity} + string->capacity / 2);
    capacity = std::min(capacity, kMaxStringLength);
  }
  auto* data = static_cast<char16_t*>(root->Heap().Alloc((capacity + 1) * sizeof(char16_t)));
  if (data == nullptr) return oru::eOutOfMemory;
  if (string->data != nullptr) {
    std::memcpy(data, string->data, position * sizeof(char16_t));
    std::memcpy(data + position + inserted.size(), string->data + position + count, tail * sizeof(char16_t));
  }
  std::memcpy(data + position, inserted.data(), inserted.size() * sizeof(char16_t));
  data[n] = u'\0';
  // The old block is freed last, because the kept head and tail are read from it.
  char16_t* old = string->data;
  string->data = data;
  string->length = n;
  string->capacity = static_cast<uint32_t>(capacity);
  root->Heap().Free(old);
  return oru::sOk;
}

namespace {
// One value for the whole process, shared by all roots and threads, hence atomic.
std::atomic<uint32_t> g_session_isolation_level{6};
}  // namespace

// This function and the two after it leave no record on the root, unlike the working functions
// above.
uint32_t KernelProcessSessionId(uint32_t process_id) {
  win32::DWORD session = 0;
  return win32::ProcessIdToSessionId(process_id, &session) ? session : belvok::kNoSession;
}

uint32_t KernelSessionIsolationLevel() { return g_session_isolation_level.load(); }

uint32_t KernelCurrentProcessId() { return win32::GetCurrentProcessId(); }

// The level stays until it is set again, so a test that changes it has to put 6 back for those
// that follow.
void SetSessionIsolationLevel(uint32_t level) noexcept { g_session_isolation_level.store(level); }

std::vector<std::pair<belvok::KernelId, belvok::Operation>> DefaultKernelFunctions() {
  std::vector<std::pair<belvok::KernelId, belvok::Operation>> functions;
  functions.reserve(belvok::kKernelImportCount + 2);
  // Must come first: the replacing steps below change only entries whose id is already in the
  // table.
  AddPlaceholders(functions, std::make_index_sequence<belvok::kKernelImportCount>());
  for (auto& [id, function] : functions) {
    if (id == belvok::kTrace) function = AsOperation(&KernelTrace);
    if (id == belvok::kPrintf) function = AsOperation(&KernelPrintf);
    if (id == belvok::kProcessSessionId) function = AsOperation(&KernelProcessSessionId);
    if (id == belvok::kSessionIsolationLevel) function = AsOperation(&KernelSessionIsolationLevel);
    if (id == belvok::kCurrentProcessId) function = AsOperation(&KernelCurrentProcessId);
  }
  functions.emplace_back(belvok::kConvert, AsOperation(&KernelConvert));
  functions.emplace_back(belvok::kAssignString, AsOperation(&KernelAssignString));
  // These helpers also search the table by id, so they have to run after the placeholders are in;
  // run earlier, they would find nothing to replace and the placeholders would stay.
  AddSharedKernelFunctions(functions);
  AddSchedulerKernelFunctions(functions);
  AddCompareKernelFunctions(functions);
  return functions;
}

}  // namespace belvok_host
