/*
 * Reads and writes packed (zlib) content and XML settings documents through streams, storage
 * wrappers and the factories that make them. Reading takes a file, stream or text whole into
 * memory, inflates it where it is packed, and serves it from a MemoryStream. Writing runs the
 * other way: a document node flushes its text into a target stream, and for the file and string
 * targets it is the closing SetSize that replaces the file or string. Thin wrapper nodes over the
 * shared XML document restrict what a reader can do or turn numbers into text for a writer.
 * Failures are negative result codes.
 */
#include "oru_host/storage/packed_storage.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/xml_storage.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/variant.h"
#include "win32/files/file_replace.h"
#include "win32/files/files.h"

namespace oru_host {

namespace {

// Given by ReadOnlyXmlNode for a child or attribute it cannot open, and for an attribute whose
// value is not a 16-bit text.
constexpr oru::result_t kStorageNotFound = static_cast<oru::result_t>(0x80010102);
// Unpacked content beyond this is taken for a damaged or hostile file.
constexpr size_t kMaxUnpacked = 64u * 1024u * 1024u;
// The root element of a settings document the factory writes.
constexpr const char* kSettingsRoot = "settings";
// The same value as the code MetaInfoProvider gives for an unknown serid, so a caller can test for
// one code in both cases; the two definitions have to stay equal.
constexpr oru::result_t kMetaInfoNotFound = oru::MakeResult(0x80000076);

// A read-only stream over bytes it owns. Write and SetSize are refused, so a document lying over
// it cannot pass changes on to the place the bytes came from.
class MemoryStream final : public oru::UncountedObjectImpl<oru::IIO> {
 public:
  explicit MemoryStream(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}

  oru::result_t Read(void* buffer, uint32_t count, uint32_t* read) override {
    if (buffer == nullptr && count != 0) return oru::eInvalidArgument;
    // Seek sets no upper bound, so the position may lie past the end; the test keeps the unsigned
    // subtraction from wrapping. Such a read succeeds with 0 bytes, which is how the end is told.
    // With 10 bytes held and the position at 8, a request for 5 copies 2.
    const size_t left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
    const size_t n = count < left ? count : left;
    if (n != 0) std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    if (read != nullptr) *read = static_cast<uint32_t>(n);
    return oru::sOk;
  }
  oru::result_t Write(const void*, uint32_t, uint32_t*) override { return oru::eAccessDenied; }
  // The position changes after the checks have passed, so a refused seek leaves it where it was.
  // In a stream of 10 bytes, offset -4 from the end gives 6, and offset -11 gives -1 and is
  // refused.
  oru::result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override {
    int64_t base = 0;
    if (origin == kFromCurrent) base = static_cast<int64_t>(m_position);
    else if (origin == kFromEnd) base = static_cast<int64_t>(m_bytes.size());
    else if (origin != kFromStart) return oru::eInvalidArgument;
    const int64_t target = base + offset;
    if (target < 0) return oru::eInvalidArgument;
    m_position = static_cast<size_t>(target);
    if (position != nullptr) *position = m_position;
    return oru::sOk;
  }
  oru::result_t Tell(uint64_t* position) override {
    if (position == nullptr) return oru::eInvalidArgument;
    *position = m_position;
    return oru::sOk;
  }
  oru::result_t GetSize(uint64_t* size) override {
    if (size == nullptr) return oru::eInvalidArgument;
    *size = m_bytes.size();
    return oru::sOk;
  }
  oru::result_t SetSize(uint64_t) override { return oru::eAccessDenied; }

 protected:
  void DeleteThis() override { delete this; }

 private:
  std::vector<unsigned char> m_bytes;
  size_t m_position = 0;
};

// The stream a document written into a 16-bit string flushes into. A flush
// writes the whole text and then sets the size: only then is the string
// replaced (UTF-8 read back), so a chunk that splits a character is never
// converted on its own.
class TextTarget final : public oru::UncountedObjectImpl<oru::IIO> {
 public:
  // `initial`: the document the text held, read once by the parser.
  TextTarget(oru::string16_t* text, std::vector<unsigned char> initial) : m_text(text), m_bytes(std::move(initial)) {}

  // Serves the parser the initial document from the same buffer that a later flush writes over.
  oru::result_t Read(void* buffer, uint32_t count, uint32_t* read) override {
    if (buffer == nullptr && count != 0) return oru::eInvalidArgument;
    const size_t left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
    const size_t n = std::min<size_t>(left, count);
    if (n != 0) std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    if (read != nullptr) *read = static_cast<uint32_t>(n);
    return oru::sOk;
  }
  oru::result_t Write(const void* buffer, uint32_t count, uint32_t* written) override {
    if (buffer == nullptr && count != 0) return oru::eInvalidArgument;
    // The limit is tested before the buffer grows, so a refused write changes neither bytes nor
    // position.
    if (m_position + count > kMaxUnpacked) return oru::eOutOfMemory;
    // The buffer grows but does not shrink here, so a shorter text leaves the old tail behind
    // until SetSize cuts it. With 100 bytes held and a new text of 60, the write covers the first
    // 60 and SetSize(60) drops the other 40. A gap left by seeking past the end is filled with
    // zeros.
    if (m_bytes.size() < m_position + count) m_bytes.resize(m_position + count);
    if (count != 0) std::memcpy(m_bytes.data() + m_position, buffer, count);
    m_position += count;
    if (written != nullptr) *written = count;
    return oru::sOk;
  }
  oru::result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override {
    int64_t base = 0;
    if (origin == kFromCurrent) base = static_cast<int64_t>(m_position);
    else if (origin == kFromEnd) base = static_cast<int64_t>(m_bytes.size());
    else if (origin != kFromStart) return oru::eInvalidArgument;
    const int64_t target = base + offset;
    // Unlike MemoryStream, this stream can be written at the position, so the position is kept
    // within the size limit.
    if (target < 0 || static_cast<uint64_t>(target) > kMaxUnpacked) return oru::eInvalidArgument;
    m_position = static_cast<size_t>(target);
    if (position != nullptr) *position = m_position;
    return oru::sOk;
  }
  oru::result_t Tell(uint64_t* position) override {
    if (position == nullptr) return oru::eInvalidArgument;
    *position = m_position;
    return oru::sOk;
  }
  oru::result_t GetSize(uint64_t* size) override {
    if (size == nullptr) return oru::eInvalidArgument;
    *size = m_bytes.size();
    return oru::sOk;
  }
  // The commit step of a flush: until this call the caller's string still holds its former text,
  // whatever has been written.
  oru::result_t SetSize(uint64_t size) override {
    if (size > kMaxUnpacked) return oru::eOutOfMemory;
    m_bytes.resize(static_cast<size_t>(size));
    return Publish();
  }

 protected:
  void DeleteThis() override { delete this; }

 private:
  // Converts into a local string and moves it over the target on success, so bytes that cannot be
  // converted leave the caller's text untouched and the error goes back through SetSize.
  oru::result_t Publish() {
    oru::string16_t text;
    const char* first = reinterpret_cast<const char*>(m_bytes.data());
    if (const oru::result_t rc = oru::text::Convert(first, first + m_bytes.size(), text); rc < 0) return rc;
    *m_text = std::move(text);
    return oru::sOk;
  }

  // Not owned. The string must outlive this stream and so any document that can still flush into
  // it.
  oru::string16_t* m_text;
  std::vector<unsigned char> m_bytes;
  size_t m_position = 0;
};

// Inflates one complete zlib stream held in memory, appending to `out`. Success means that the end
// mark was reached; damaged, cut-off, empty or oversized input gives eInvalidType, and `out` may
// then hold a partial result, which the callers drop.
oru::result_t Unpack(const std::string& packed, std::vector<unsigned char>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return oru::eOutOfMemory;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  unsigned char chunk[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // The same chunk is offered afresh on each pass, so what inflate produced is the chunk size
    // less the space left over: with 384 bytes of the 16384 still free, 16000 are appended.
    z.next_out = chunk;
    z.avail_out = sizeof(chunk);
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.insert(out.end(), chunk, chunk + (sizeof(chunk) - z.avail_out));
    // Tested after each chunk, so a small input that expands without end is stopped at most one
    // chunk beyond the limit. Exactly 64 MiB is still accepted.
    if (out.size() > kMaxUnpacked) {
      rc = Z_DATA_ERROR;
      break;
    }
    // Input used up with room left in the chunk means that inflate has nothing more to give. A
    // full chunk proves nothing, as output may still be pending, so the loop then goes round
    // again.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      rc = Z_DATA_ERROR;  // the stream ends before its end mark
      break;
    }
  }
  // The loop leaves by break and not by return, so that zlib's internal state is released here on
  // failure as well.
  inflateEnd(&z);
  return rc == Z_STREAM_END ? oru::sOk : oru::eInvalidType;
}

// The rest of `stream` whole; packed files beyond the unpacked limit are
// refused before they are unpacked.
oru::result_t ReadRest(oru::IIO* stream, std::string& out) {
  char chunk[16384];
  for (;;) {
    uint32_t read = 0;
    if (const oru::result_t rc = stream->Read(chunk, sizeof(chunk), &read); rc < 0) return rc;
    // A successful read of 0 bytes marks the end of the stream; a short read does not, so the loop
    // goes on after one.
    if (read == 0) return oru::sOk;
    out.append(chunk, read);
    if (out.size() > kMaxUnpacked) return oru::eInvalidType;
  }
}

// Starts at the packed stream's current position and leaves it at its end. The result is an
// independent in-memory copy, so the packed stream is not needed afterwards. The caller receives
// the new object's reference.
oru::result_t UnpackStream(oru::IIO* packed, oru::IIO** unpacked) {
  if (packed == nullptr || unpacked == nullptr) return oru::eInvalidArgument;
  *unpacked = nullptr;
  std::string bytes;
  if (const oru::result_t rc = ReadRest(packed, bytes); rc < 0) return rc;
  std::vector<unsigned char> content;
  if (const oru::result_t rc = Unpack(bytes, content); rc < 0) return rc;
  *unpacked = new MemoryStream(std::move(content));
  return oru::sOk;
}

class PackedIOFactory final : public oru::UncountedObjectImpl<IPackedIOFactory> {
 public:
  // Reads and inflates the whole file before it returns; the stream given out has no tie to the
  // file, and later changes to the file do not show in it.
  oru::result_t OpenPackedFile(const char16_t* path, uint32_t access, uint32_t mode, oru::IIO** io) override {
    if (path == nullptr || io == nullptr) return oru::eInvalidArgument;
    *io = nullptr;
    // Reading an existing file is the one combination supported; the check comes before the path
    // is resolved, so other requests do not touch the file system.
    if (access != kRead || mode != kOpenExisting) return oru::eNotSupported;
    std::string name;
    if (win32::ResolveNativePath(path, &name) != 0) return oru::eFileNotFound;
    std::ifstream file(name, std::ios::binary);
    if (!file) return oru::eFileNotFound;
    // The extra parentheses around the first iterator make this a variable definition; without
    // them the line would declare a function.
    const std::string packed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> bytes;
    if (const oru::result_t rc = Unpack(packed, bytes); rc < 0) return rc;
    *io = new MemoryStream(std::move(bytes));
    return oru::sOk;
  }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t OpenPackedStream(oru::IIO* packed, oru::IIO** unpacked) override {
    return UnpackStream(packed, unpacked);
  }

 protected:
  void DeleteThis() override { delete this; }
};

// The data base's view of a node of the shared XML document code: read-only,
// attributes read as unsigned 32-bit decimals.
class ReadOnlyXmlNode final : public oru::UncountedObjectImpl<oru::IStorage> {
 public:
  explicit ReadOnlyXmlNode(oru::objptr_t<oru::IStorage> node) : m_node(std::move(node)) {}

  oru::result_t CreateChild(const char*, oru::IStorage**) override { return oru::eAccessDenied; }
  oru::result_t RemoveChild(const char*) override { return oru::eAccessDenied; }
  oru::result_t GetChild(uint32_t, oru::IStorage**) override { return oru::eNotImplemented; }
  // A child is wrapped in the same class before it is given out, so the read-only rule holds at
  // each level below. A failure of the inner node, whatever its code, is reported as not found.
  oru::result_t OpenChild(const char* name, oru::IStorage** child) override {
    if (name == nullptr || child == nullptr) return oru::eInvalidArgument;
    *child = nullptr;
    oru::objptr_t<oru::IStorage> found;
    if (m_node->OpenChild(name, found.put()) < 0 || !found) return kStorageNotFound;
    *child = new ReadOnlyXmlNode(std::move(found));
    return oru::sOk;
  }
  oru::result_t GetName(char*, uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t GetChildCount(uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t GetValueCount(uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t GetValueByIndex(uint32_t, oru::variant_t*, uint32_t) override { return oru::eNotImplemented; }
  oru::result_t GetValueName(uint32_t, char*, uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t SetValue(const char*, const oru::variant_t&, uint32_t) override { return oru::eAccessDenied; }
  oru::result_t Reserved13() override { return oru::eNotImplemented; }
  // The caller sets the tag of `value` beforehand to name the type it wants, and kUInt32 is the
  // one accepted. A missing attribute is reported before an unsuitable tag, and `value` is written
  // on success alone.
  oru::result_t GetValue(const char* name, oru::variant_t* value, uint32_t) override {
    if (name == nullptr || value == nullptr) return oru::eInvalidArgument;
    oru::variant_t text;
    if (m_node->GetValue(name, &text, 0) < 0 || text.tag() != oru::variant_t::kString16) return kStorageNotFound;
    if (value->tag() != oru::variant_t::kUInt32) return oru::eNotSupported;
    const oru::string16_t& attribute = text.get<oru::string16_t>();
    std::string digits;
    for (const char16_t c : attribute) {
      // Without this test the narrowing cast could turn a foreign character into a digit: U+0131
      // would be cut to 0x31, which is '1'.
      if (c > 0x7F) return oru::eInvalidType;
      digits.push_back(static_cast<char>(c));
    }
    uint32_t number = 0;
    const char* end = digits.data() + digits.size();
    const auto parsed = std::from_chars(digits.data(), end, number);
    // The whole text has to be one number that fits 32 bits. "42" gives 42, "42 " stops before its
    // end, "-1" is no unsigned number, and "4294967296" is out of range; the last three give
    // eInvalidType.
    if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != end) return oru::eInvalidType;
    *value = number;
    return oru::sOk;
  }
  oru::result_t Flush() override { return oru::eAccessDenied; }

 protected:
  void DeleteThis() override { delete this; }

 private:
  oru::objptr_t<oru::IStorage> m_node;
};

// Where a settings file written through the factory goes: the bytes a
// document flushes are kept and, when the flush sets the final size, the
// file is replaced whole (a new file renamed over the old one), so a reader
// never sees half a document.
class SettingsFileStream final : public oru::UncountedObjectImpl<oru::IIO> {
 public:
  // Keeps the native path and touches nothing on disk; the file is first written by SetSize.
  explicit SettingsFileStream(std::string native) : m_native(std::move(native)) {}

  oru::result_t Read(void*, uint32_t, uint32_t*) override { return oru::eAccessDenied; }
  oru::result_t Write(const void* buffer, uint32_t count, uint32_t* written) override {
    if (buffer == nullptr && count != 0) return oru::eInvalidArgument;
    // Grows the buffer as needed without shrinking it, so rewriting from position 0 relies on
    // SetSize to cut off what remains of a longer earlier flush.
    if (m_bytes.size() < m_position + count) m_bytes.resize(m_position + count);
    if (count != 0) std::memcpy(m_bytes.data() + m_position, buffer, count);
    m_position += count;
    if (written != nullptr) *written = count;
    return oru::sOk;
  }
  oru::result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override {
    // Only absolute positions are taken; seeks from the current position or from the end are
    // refused.
    if (origin != kFromStart || offset < 0) return oru::eInvalidArgument;
    m_position = static_cast<size_t>(offset);
    if (position != nullptr) *position = m_position;
    return oru::sOk;
  }
  oru::result_t Tell(uint64_t* position) override {
    if (position == nullptr) return oru::eInvalidArgument;
    *position = m_position;
    return oru::sOk;
  }
  oru::result_t GetSize(uint64_t* size) override {
    if (size == nullptr) return oru::eInvalidArgument;
    *size = m_bytes.size();
    return oru::sOk;
  }
  oru::result_t SetSize(uint64_t size) override {
    // The size may cut the buffer but not extend it, so the file is not padded with bytes that
    // were not written.
    if (size > m_bytes.size()) return oru::eInvalidArgument;
    m_bytes.resize(static_cast<size_t>(size));
    // One replace: a crash leaves the old settings file or the new one.
    return win32::ReplaceFileAtomically(m_native, m_bytes.data(), m_bytes.size()) == 0 ? oru::sOk : oru::eAccessDenied;
  }

 protected:
  void DeleteThis() override { delete this; }

 private:
  const std::string m_native;
  std::vector<char> m_bytes;
  size_t m_position = 0;
};

// A node of a settings document being written: numbers and flags are kept
// as decimal texts ("1"/"0" for flags), which the structure serializer reads
// back as numbers; everything else goes to the shared document node.
class SettingsWriteNode final : public oru::UncountedObjectImpl<oru::IStorage, IStorageChildAppender> {
 public:
  explicit SettingsWriteNode(oru::objptr_t<oru::IStorage> node) : m_node(std::move(node)) {}

  // The inner call runs first, as an argument of Wrap, and has already filled *child when Wrap
  // replaces it with a wrapper.
  oru::result_t CreateChild(const char* name, oru::IStorage** child) override { return Wrap(m_node->CreateChild(name, child), child); }
  oru::result_t AppendChild(const char* name, oru::IStorage** child) override {
    if (child == nullptr) return oru::eInvalidArgument;
    *child = nullptr;
    oru::objptr_t<IStorageChildAppender> appender;
    // Appending is a separate interface that the inner node need not offer, so it is asked for at
    // run time; a node without it gives eNotSupported and a null child.
    if (m_node->QueryInterface(IStorageChildAppender::iid, reinterpret_cast<void**>(appender.put())) < 0 || !appender) {
      return oru::eNotSupported;
    }
    return Wrap(appender->AppendChild(name, child), child);
  }
  oru::result_t RemoveChild(const char* name) override { return m_node->RemoveChild(name); }
  oru::result_t GetChild(uint32_t index, oru::IStorage** child) override { return Wrap(m_node->GetChild(index, child), child); }
  oru::result_t OpenChild(const char* name, oru::IStorage** child) override { return Wrap(m_node->OpenChild(name, child), child); }
  oru::result_t GetName(char* buffer, uint32_t* length) override { return m_node->GetName(buffer, length); }
  oru::result_t GetChildCount(uint32_t* count) override { return m_node->GetChildCount(count); }
  oru::result_t GetValueCount(uint32_t* count) override { return m_node->GetValueCount(count); }
  oru::result_t GetValueByIndex(uint32_t index, oru::variant_t* value, uint32_t flags) override {
    return m_node->GetValueByIndex(index, value, flags);
  }
  oru::result_t GetValueName(uint32_t index, char* buffer, uint32_t* length) override {
    return m_node->GetValueName(index, buffer, length);
  }
  // The text form is passed on with the caller's name and flags unchanged. Signed integers and
  // other tags not listed take the default branch and reach the inner node as they are.
  oru::result_t SetValue(const char* name, const oru::variant_t& value, uint32_t flags) override {
    std::string text;
    switch (value.tag()) {
      case oru::variant_t::kBool: text.assign(1, value.get<bool>() ? '1' : '0'); break;
      // to_string widens the byte to an integer, so 65 is written as "65" and not as the character
      // 'A'.
      case oru::variant_t::kUInt8: text = std::to_string(value.get<uint8_t>()); break;
      case oru::variant_t::kUInt16: text = std::to_string(value.get<uint16_t>()); break;
      case oru::variant_t::kUInt32: text = std::to_string(value.get<uint32_t>()); break;
      case oru::variant_t::kUInt64: text = std::to_string(value.get<uint64_t>()); break;
      // 100-ns units since 1601-01-01 UTC.
      case oru::variant_t::kDateTime: text = std::to_string(value.get<oru::variant_t::date_time_t>().count); break;
      default: return m_node->SetValue(name, value, flags);
    }
    return m_node->SetValue(name, oru::variant_t(oru::string8_t(text.c_str())), flags);
  }
  oru::result_t Reserved13() override { return oru::eNotImplemented; }
  oru::result_t GetValue(const char* name, oru::variant_t* value, uint32_t flags) override {
    return m_node->GetValue(name, value, flags);
  }
  oru::result_t Flush() override { return m_node->Flush(); }

 protected:
  void DeleteThis() override { delete this; }

 private:
  // Puts a SettingsWriteNode round a node just received, so that values set further down the tree
  // are turned into text too. A failure, or a success without a node, is passed through unchanged.
  static oru::result_t Wrap(oru::result_t rc, oru::IStorage** child) {
    if (rc < 0 || child == nullptr || *child == nullptr) return rc;
    oru::objptr_t<oru::IStorage> inner;
    // attach takes over the reference the inner call placed in *child without adding one; the
    // wrapper then owns it, and *child is free to be overwritten.
    inner.attach(*child);
    *child = new SettingsWriteNode(std::move(inner));
    return rc;
  }

  oru::objptr_t<oru::IStorage> m_node;
};

// The UTF-8 bytes of a document held in a 16-bit text.
oru::result_t DocumentBytes(const oru::string16_t& text, std::vector<unsigned char>* bytes) {
  oru::string8_t utf8;
  if (oru::text::detail::ConvertUtf16ToMultiByte(text.c_str(), text.c_str() + text.size(), utf8) < 0) {
    return oru::eInvalidArgument;
  }
  // The limit counts UTF-8 bytes, not 16-bit units, so a text with many non-ASCII characters
  // reaches it at a smaller length.
  if (utf8.size() > kMaxUnpacked) return oru::eInvalidType;
  bytes->assign(utf8.begin(), utf8.end());
  return oru::sOk;
}

class PackedXmlStorageFactory final : public oru::UncountedObjectImpl<IXmlStorageFactory> {
 public:

  // Read mode parses the file at once and gives out the document node itself; write mode starts a
  // new document, and its wrapper node replaces the file at a flush.
  oru::result_t CreateXmlStorageFromFile(const char16_t* path, uint32_t mode, oru::IStorage** root) override {
    if (path == nullptr || root == nullptr) return oru::eInvalidArgument;
    *root = nullptr;
    if (mode != kReadOnly && mode != kWrite) return oru::eNotSupported;
    std::string name;
    if (win32::ResolveNativePath(path, &name) != 0) return oru::eFileNotFound;
    if (mode == kWrite) {
      // What the file holds now is not loaded: the new document starts with an empty "settings"
      // root, so values the caller does not set again are gone after the flush.
      oru::objptr_t<oru::IIO> target(new SettingsFileStream(name));
      oru::objptr_t<oru::IStorage> top;
      // A success code without a node counts as a failure too and becomes eUnexpected, so the
      // caller is not given a null root along with success.
      if (const oru::result_t rc = NewXmlDocument(target.get(), kSettingsRoot, top.put()); rc < 0 || !top)
        return rc < 0 ? rc : oru::eUnexpected;
      *root = new SettingsWriteNode(std::move(top));
      return oru::sOk;
    }
    std::ifstream file(name, std::ios::binary);
    if (!file) return oru::eFileNotFound;
    std::vector<unsigned char> text;
    char chunk[16384];
    // The last, short read sets the fail state but still delivers bytes, hence the gcount test. A
    // file of 20000 bytes comes as 16384, then 3616, then 0, which ends the loop.
    while (file.read(chunk, sizeof(chunk)) || file.gcount() > 0) {
      text.insert(text.end(), chunk, chunk + file.gcount());
      if (text.size() > kMaxUnpacked) return oru::eInvalidType;
    }
    // The document lies over a read-only copy: a flush never reaches the file.
    oru::objptr_t<oru::IIO> bytes(new MemoryStream(std::move(text)));
    oru::objptr_t<oru::IStorage> top;
    // Whatever the parser's own code was, the caller sees eInvalidType for content that is not a
    // usable document.
    if (const oru::result_t rc = OpenXmlDocument(bytes.get(), top.put()); rc < 0 || !top) return oru::eInvalidType;
    *root = top.detach();
    return oru::sOk;
  }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  // Works on a stream the caller supplies. Read mode consumes it from its current position to the
  // end and gives a ReadOnlyXmlNode, which is narrower than the node CreateXmlStorageFromFile
  // gives for reading.
  oru::result_t OpenStorage(oru::IIO* stream, uint32_t mode, oru::IStorage** root) override {
    if (stream == nullptr || root == nullptr) return oru::eInvalidArgument;
    *root = nullptr;
    if (mode == kWrite) {
      // A new document, written whole into the stream by Flush.
      oru::objptr_t<oru::IStorage> top;
      if (const oru::result_t rc = NewXmlDocument(stream, kSettingsRoot, top.put()); rc < 0 || !top)
        return rc < 0 ? rc : oru::eUnexpected;
      *root = new SettingsWriteNode(std::move(top));
      return oru::sOk;
    }
    if (mode != kReadOnly) return oru::eNotSupported;
    std::vector<char> text;
    char chunk[16384];
    for (;;) {
      uint32_t read = 0;
      if (const oru::result_t rc = stream->Read(chunk, sizeof(chunk), &read); rc < 0) return rc;
      if (read == 0) break;
      text.insert(text.end(), chunk, chunk + read);
      if (text.size() > kMaxUnpacked) return oru::eInvalidType;
    }
    // The shared document code reads the text with network, external
    // subsets and entity expansion off.
    oru::objptr_t<oru::IIO> bytes(new MemoryStream(std::vector<unsigned char>(text.begin(), text.end())));
    oru::objptr_t<oru::IStorage> top;
    if (const oru::result_t rc = OpenXmlDocument(bytes.get(), top.put()); rc < 0 || !top) return oru::eInvalidType;
    *root = new ReadOnlyXmlNode(std::move(top));
    return oru::sOk;
  }
  // With `read_only` false, the text is both the source and the target, and has to stay alive as
  // long as the document may be flushed. With it true, the text is copied and not referred to
  // again.
  oru::result_t CreateXmlStorageFromString(oru::string16_t* text, bool read_only, oru::IStorage** root) override {
    if (text == nullptr || root == nullptr) return oru::eInvalidArgument;
    *root = nullptr;
    if (!read_only) {
      // A text that holds a document is where the new one starts from.
      std::vector<unsigned char> initial;
      if (const oru::result_t rc = DocumentBytes(*text, &initial); rc < 0) return rc;
      // Worked out before `initial` is moved into the target, since its content cannot be relied
      // on after that.
      const bool start_from_text = !initial.empty();
      oru::objptr_t<oru::IIO> target(new TextTarget(text, std::move(initial)));
      oru::objptr_t<oru::IStorage> top;
      // An empty text has no document to parse, so a new one is begun; otherwise the parser reads
      // the existing one through the target stream, and values the caller does not touch are kept.
      const oru::result_t rc = start_from_text ? OpenXmlDocument(target.get(), top.put())
                                               : NewXmlDocument(target.get(), kSettingsRoot, top.put());
      // A text that fails to parse is reported as eInvalidType, while a failure to begin a new
      // document keeps its own code.
      if (rc < 0 || !top) return start_from_text ? oru::eInvalidType : (rc < 0 ? rc : oru::eUnexpected);
      *root = new SettingsWriteNode(std::move(top));
      return oru::sOk;
    }
    std::vector<unsigned char> utf8;
    if (const oru::result_t rc = DocumentBytes(*text, &utf8); rc < 0) return rc;
    // The whole document node, over a stream that takes no writes: the
    // structure serializer reads names, values and children by index.
    oru::objptr_t<oru::IIO> bytes(new MemoryStream(std::move(utf8)));
    oru::objptr_t<oru::IStorage> top;
    if (const oru::result_t rc = OpenXmlDocument(bytes.get(), top.put()); rc < 0 || !top) return oru::eInvalidType;
    *root = top.detach();
    return oru::sOk;
  }

 protected:
  void DeleteThis() override { delete this; }
};

// Adapts the general storage serializer to calls that take a record together with its descriptor,
// always passing 0 and null for the serializer's last two arguments.
class StructureSerializer final : public oru::UncountedObjectImpl<IStructureSerializer> {
 public:
  // share is used because the caller passes a plain pointer and keeps its own reference.
  explicit StructureSerializer(oru::IStorageSerializer2* serializer)
      : m_serializer(oru::objptr_t<oru::IStorageSerializer2>::share(serializer)) {}

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Serialize(oru::IStorage* storage, const void* record, const oru::SerObjDescriptor* descriptor) override {
    if (storage == nullptr || record == nullptr || descriptor == nullptr || !m_serializer) return oru::eInvalidArgument;
    // The holder takes a non-const pointer, hence the cast; it pairs the record with the
    // descriptor that tells the serializer its fields.
    const oru::anydescrptr_holder_t<> value(const_cast<void*>(record), descriptor, nullptr);
    return m_serializer->Serialize(&value, storage, 0, nullptr);
  }
  // An empty holder takes the type the storage's meta information names; a
  // storage naming none (an XML document cannot carry that member) has no
  // meta information, so the caller can skip it as of a type not known.
  oru::result_t Deserialize(const oru::anydescrptr_holder_t<>* object, oru::IStorage* storage) override {
    if (object == nullptr || storage == nullptr || !m_serializer) return oru::eInvalidArgument;
    const oru::result_t rc = m_serializer->Deserialize(object, storage, 0, nullptr);
    // Only an empty holder depends on the storage to name a type. For a holder that already has
    // one, eNotSupported goes back unchanged.
    if (rc == oru::eNotSupported && object->empty()) {
      oru::variant_t type;
      // Separates the two causes of eNotSupported: if the type member can be read, the original
      // code stands; if it cannot, the code is changed to the meta-information one.
      if (oru::Failed(storage->GetValue(kStructureTypeMember, &type, 0))) return kMetaInfoNotFound;
    }
    return rc;
  }

 protected:
  void DeleteThis() override { delete this; }

 private:
  oru::objptr_t<oru::IStorageSerializer2> m_serializer;
};

}  // namespace

oru::objptr_t<IStructureSerializer> CreateStructureSerializer(oru::IStorageSerializer2* serializer) {
  return oru::objptr_t<IStructureSerializer>(new StructureSerializer(serializer));
}

oru::objptr_t<IPackedIOFactory> CreatePackedIOFactory() {
  return oru::objptr_t<IPackedIOFactory>(new PackedIOFactory());
}

oru::objptr_t<Unpacker> Unpacker::Create() { return oru::objptr_t<Unpacker>(new Unpacker()); }

// The out pointer is cleared before the failure code is looked at, so it is null on that path as
// well. Null arguments are left for UnpackStream to refuse.
oru::result_t Unpacker::Unpack(oru::IIO* packed, oru::IIO** unpacked) {
  if (unpacked != nullptr) *unpacked = nullptr;
  // While a negative code is stored, each call returns it without reading from the packed stream.
  if (const oru::result_t failure = m_failure.load(); failure < 0) return failure;
  return UnpackStream(packed, unpacked);
}

// Sets the code that later Unpack calls return. A value that is not negative lets unpacking go
// ahead again.
void Unpacker::Fail(oru::result_t failure) { m_failure.store(failure); }

// detach gives up the Unpacker pointer's reference and the interface pointer takes it over, so the
// object passes through with a single owner.
oru::objptr_t<IUnpacker> CreateUnpacker() { return oru::objptr_t<IUnpacker>(Unpacker::Create().detach()); }

oru::objptr_t<IXmlStorageFactory> CreateXmlStorageFactory() {
  return oru::objptr_t<IXmlStorageFactory>(new PackedXmlStorageFactory());
}

// Registers the three components one by one and stops at the first failure. Those registered
// before it are not withdrawn here, so a caller that gets an error may be left with a partly
// filled locator.
oru::result_t RegisterPackedStorageComponents(ServiceLocator& locator) {
  const auto packer = CreatePackedIOFactory();
  if (const oru::result_t rc = locator.Register(IPackedIOFactory::iid, packer.get()); rc < 0) return rc;
  const auto unpacker = CreateUnpacker();
  if (const oru::result_t rc = locator.Register(IUnpacker::iid, unpacker.get()); rc < 0) return rc;
  const auto xml = CreateXmlStorageFactory();
  return locator.Register(IXmlStorageFactory::iid, xml.get());
}

// The counterpart of Unpack: it writes the zlib format that inflateInit expects. Content larger
// than the unpacking limit is packed without complaint, but Unpack refuses it.
std::string PackContent(std::string_view content) {
  // compressBound gives the largest size the packed form can need, so the buffer suffices for
  // incompressible content too. compress2 then replaces `size` with the number of bytes used.
  uLongf size = compressBound(static_cast<uLong>(content.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
                static_cast<uLong>(content.size()), Z_BEST_COMPRESSION) != Z_OK) {
    // An empty string can stand for failure because packing empty content still yields a header
    // and checksum, never zero bytes.
    return std::string();
  }
  // Cuts off the unused part of the buffer, which would otherwise follow the stream as zero bytes.
  packed.resize(size);
  return packed;
}

}  // namespace oru_host
