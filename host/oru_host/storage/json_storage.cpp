/*
 * Keeps JSON documents as an in-memory tree of named values and child nodes, and moves structures
 * in and out of an IStorage by walking their descriptors. Opening parses the whole text through
 * TreeBuilder into JsonData; JsonNode objects are thin views on that tree that share one
 * JsonDocument with its lock, I/O object and read-only mark. Nothing reaches the I/O object until
 * Flush writes the whole tree. StoreWriter and StoreReader are visitors of the descriptor walk and
 * note the innermost place that failed. The factories join these parts.
 */
#include "oru_host/storage/storage_names.h"
#include "oru_host/storage/json_storage.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "oru_host/storage/descriptor_walker.h"
#include "oru_host/framework/malloc_allocator.h"
#include "oru_host/storage/registry_storage.h"
#include "runtime/civil_time.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/variant.h"

namespace oru_host {

namespace {

using oru::result_t;
using oru::SerFieldDescriptor;
using oru::SerObjDescriptor;
using oru::variant_t;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;
namespace walk = descriptor_walk;
using holder_t = oru::anydescrptr_holder_t<>;

// Bounds two recursions: the objects and arrays TreeBuilder holds open, and the structures
// StoreWriter and StoreReader descend into.
constexpr int kMaxDepth = 64;
constexpr const char* kTypeMember = kStructureTypeMember;
// The answer when a structure must be walked but neither its type record nor the provider has a
// descriptor for it.
constexpr result_t kNoMetaInfo = oru::MakeResult(0x80000076);

// Runs the body of an interface method and turns exceptions into result codes. It is noexcept, so
// an exception that got past the handlers would end the process; the catch-all is what prevents
// that. Code that allocates or calls the JSON library belongs inside fn.
template <class Fn>
result_t Guarded(Fn&& fn) noexcept {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  } catch (...) {
    return oru::eUnknownException;
  }
}

// --- the tree ---

struct JsonData;

// Either a child or a value: a non-null child decides, and value is then left empty. A child and a
// value may have the same name, so lookups must test both the name and the kind.
struct JsonEntry {
  std::string name;
  std::shared_ptr<JsonData> child;  // null for a value
  variant_t value;
};

// One object or array. The entries stay in document order, which the index methods and the written
// text both follow; lookups by name are linear and take the first match.
struct JsonData {
  std::string name;
  std::vector<JsonEntry> entries;
};

// Shared by every node of one document, so the tree and the I/O object live as long as any node
// does. The mutex guards all names and entries in the tree, not just those of one node.
struct JsonDocument {
  std::mutex mutex;
  oru::objptr_t<oru::IIO> io;
  std::shared_ptr<JsonData> root;
  bool read_only = false;  // a document read from its I/O object
};

// A copy that owns its value, whatever the tag.
result_t Owned(const variant_t& v, variant_t* out) {
  // A value that is no reference already holds its own content, so a plain copy is enough.
  if (!v.is_reference()) {
    *out = v;
    return oru::sOk;
  }
  const void* p = v.value_address();
  // These two tags carry no content, so they are settled before the address is tested; below, a
  // null address is an error.
  switch (v.tag() & ~variant_t::kReferenceBit) {
    case variant_t::kEmpty:
      out->clear();
      return oru::sOk;
    case variant_t::kNull:
      *out = variant_t::null_value();
      return oru::sOk;
    default:
      break;
  }
  if (p == nullptr) return oru::eInvalidArgument;
  switch (v.tag() & ~variant_t::kReferenceBit) {
    case variant_t::kBool:
      *out = *static_cast<const bool*>(p);
      break;
    case variant_t::kInt8:
      *out = *static_cast<const int8_t*>(p);
      break;
    case variant_t::kInt16:
      *out = *static_cast<const int16_t*>(p);
      break;
    case variant_t::kInt32:
      *out = *static_cast<const int32_t*>(p);
      break;
    case variant_t::kInt64:
      *out = *static_cast<const int64_t*>(p);
      break;
    case variant_t::kUInt8:
      *out = *static_cast<const uint8_t*>(p);
      break;
    case variant_t::kUInt16:
      *out = *static_cast<const uint16_t*>(p);
      break;
    case variant_t::kUInt32:
      *out = *static_cast<const uint32_t*>(p);
      break;
    case variant_t::kUInt64:
      *out = *static_cast<const uint64_t*>(p);
      break;
    case variant_t::kDouble:
      *out = *static_cast<const double*>(p);
      break;
    case variant_t::kDateTime:
      *out = *static_cast<const variant_t::date_time_t*>(p);
      break;
    case variant_t::kString8:
      *out = *static_cast<const oru::string8_t*>(p);
      break;
    case variant_t::kString16:
      *out = *static_cast<const oru::string16_t*>(p);
      break;
    case variant_t::kBlob:
      *out = *static_cast<const oru::blob_t*>(p);
      break;
    // A range only points at bytes that belong to someone else, so they are copied into a blob. An
    // equal begin and end gives an empty blob, a reversed pair is refused.
    case variant_t::kBlobRange: {
      const auto& range = *static_cast<const oru::blob_range_t*>(p);
      if (range.begin > range.end) return oru::eInvalidArgument;
      oru::blob_t bytes;
      bytes.append(range.begin, range.end);
      *out = std::move(bytes);
      break;
    }
    default:
      // Objects and structures by reference end here, as does any other tag without a case above.
      return oru::eInvalidType;
  }
  return oru::sOk;
}

// Objects and structures cannot be kept as a value of the tree. SetValue asks this after Owned,
// since Owned copies a value that is no reference without looking at its tag.
bool Keepable(uint32_t tag) { return tag != variant_t::kObject && tag != variant_t::kStruct; }

// --- JSON text ---

using Json = nlohmann::ordered_json;

// Lone surrogates become U+FFFD, as bytes that are not UTF-8 do in 8-bit
// texts when the document is written.
std::string Utf8Of(const oru::string16_t& text) {
  std::string out;
  const char16_t* last = text.data() + text.size();
  for (const char16_t* p = text.data(); p < last;) {
    uint32_t code_point = 0;
    // Decode answers how many units it took, so a surrogate pair moves p by two and yields one
    // code point.
    p += oru::text::Utf16CharConverter::Decode(p, last, &code_point);
    char units[oru::text::MultiByteCharConverter::kMaxUnits];
    uint32_t n = oru::text::MultiByteCharConverter::Encode(code_point, units);
    // Encode answers 0 for a code point it cannot write; the replacement character goes in its
    // place, so the text keeps a mark where the bad unit stood.
    if (n == 0) n = oru::text::MultiByteCharConverter::Encode(0xFFFD, units);
    out.append(units, n);
  }
  return out;
}

// 100-ns intervals since 1601-01-01 UTC as "YYYY-MM-DDTHH:MM:SS.fffffffZ".
std::string DateTimeText(uint64_t count) {
  const oru::CivilTime t = oru::CivilTimeOf(count);
  char text[96];
  // The fraction is padded to seven digits because units counts 100-ns steps: 5 units print as
  // ".0000005", where an unpadded 5 would read as half a second.
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%07uZ", static_cast<long long>(t.year), t.month,
                t.day, t.hour, t.minute, t.second, t.units);
  return text;
}

// Several kinds share one JSON form, so the kind is not recorded in the text: a blob, a date and
// time and a text all become strings, and every integer width becomes a number.
Json ValueJson(const variant_t& v) {
  switch (v.tag()) {
    case variant_t::kBool:
      return v.get<bool>();
    case variant_t::kInt8:
      return v.get<int8_t>();
    case variant_t::kInt16:
      return v.get<int16_t>();
    case variant_t::kInt32:
      return v.get<int32_t>();
    case variant_t::kInt64:
      return v.get<int64_t>();
    case variant_t::kUInt8:
      return v.get<uint8_t>();
    case variant_t::kUInt16:
      return v.get<uint16_t>();
    case variant_t::kUInt32:
      return v.get<uint32_t>();
    case variant_t::kUInt64:
      return v.get<uint64_t>();
    case variant_t::kDouble: {
      const double d = v.get<double>();
      // JSON has no notation for infinities or NaN, so they are written as null.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case variant_t::kDateTime:
      return DateTimeText(v.get<variant_t::date_time_t>().count);
    case variant_t::kString8: {
      const auto& text = v.get<oru::string8_t>();
      return std::string(text.data(), text.size());
    }
    case variant_t::kString16:
      return Utf8Of(v.get<oru::string16_t>());
    case variant_t::kBlob: {
      // Two lower-case digits a byte, high half first: the bytes 0x0A 0xFF become "0aff".
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string text;
      for (const uint8_t b : v.get<oru::blob_t>()) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
      }
      return text;
    }
    default:
      // Tags without a case, kEmpty and kNull among them, become JSON null.
      return nullptr;
  }
}

// Tells a list from an object by its names alone, as the tree has no mark for arrays. Entries "0",
// "1", "2" in that order make an array; "1", "0" or "0", "2" make an object.
bool IsArray(const JsonData& data) {
  // A node without entries could be either and is written as an object, so an array read as [] is
  // written as {}.
  if (data.entries.empty()) return false;
  for (size_t i = 0; i < data.entries.size(); ++i) {
    if (data.entries[i].name != std::to_string(i)) return false;
  }
  return true;
}

// Descends once for each level of the tree, so its stack use grows with the depth of the nodes.
Json NodeJson(const JsonData& data) {
  if (IsArray(data)) {
    Json array = Json::array();
    // The names are dropped here: IsArray has shown that they equal the positions, and TreeBuilder
    // gives them back on reading.
    for (const JsonEntry& entry : data.entries) array.push_back(entry.child ? NodeJson(*entry.child) : ValueJson(entry.value));
    return array;
  }
  Json object = Json::object();
  // The members are appended to the vector beneath the ordered map, because the map's own emplace
  // skips a name it already has.
  auto& members = object.get_ref<Json::object_t&>();
  for (const JsonEntry& entry : data.entries) {
    // A value and a child may share a name; the document keeps both, as the
    // storage does.
    members.Json::object_t::Container::emplace_back(entry.name,
                                                    entry.child ? NodeJson(*entry.child) : ValueJson(entry.value));
  }
  return object;
}

std::string DocumentText(const JsonData& root) {
  // No indentation, and non-ASCII characters stay unescaped. The replace handler matters: with the
  // default one, dump throws on bytes that are not UTF-8, and Flush would fail for the whole
  // document.
  return NodeJson(root).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// --- reading JSON text ---

// Builds the tree from the reader's events: objects become nodes of their
// members in document order (a repeated name kept as often as it comes),
// arrays nodes of the entries "0", "1", ...; strings 8-bit texts; integers
// 64-bit numbers (signed only when negative); other numbers doubles.
class TreeBuilder final : public nlohmann::json_sax<Json> {
 public:
  // The root must outlive the builder, which only points at it; the document owns it.
  explicit TreeBuilder(JsonData* root) : m_root(root) {}

  bool null() override { return Value(variant_t::null_value()); }
  bool boolean(bool value) override { return Value(value); }
  bool number_integer(number_integer_t value) override { return Value(static_cast<int64_t>(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Value(static_cast<uint64_t>(value)); }
  // Besides fractions and exponents, integers too large for 64 bits arrive here, so they become
  // doubles and may lose digits.
  bool number_float(number_float_t value, const string_t&) override { return Value(static_cast<double>(value)); }
  bool string(string_t& text) override { return Value(oru::string8_t(text.data(), static_cast<uint32_t>(text.size()))); }
  // JSON text has no binary values; the event exists for the library's binary formats.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(false); }
  // The name is only remembered here; the value, object or array that follows takes it through
  // NextName.
  bool key(string_t& name) override {
    m_key = std::move(name);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_array() override { return Close(); }
  // False ends the parse, and sax_parse then answers false as well.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // One open object or array. The data pointer stays valid while entries are added, because each
  // JsonData is a heap object of its own and a growing vector moves only the shared pointers to
  // it.
  struct Level {
    JsonData* data;
    bool array;
    size_t next;
  };

  // Must be called exactly once for each entry: it advances an array's counter or moves the
  // remembered key away, so a second call would skip a number or give a moved-from name.
  std::string NextName() {
    Level& level = m_open.back();
    return level.array ? std::to_string(level.next++) : std::move(m_key);
  }

  // The root is a node: a document of one plain value is refused.
  bool Value(variant_t value) {
    if (m_open.empty()) return false;
    m_open.back().data->entries.push_back(JsonEntry{NextName(), nullptr, std::move(value)});
    return true;
  }

  bool Open(bool array) {
    // The first container fills the root that the document already has, so it gets no entry and no
    // name.
    if (m_open.empty()) {
      m_open.push_back(Level{m_root, array, 0});
      return true;
    }
    // The root counts as a level: with 64 containers open, a 65th stops the parse. This keeps
    // NodeJson's recursion over a parsed tree bounded.
    if (m_open.size() >= static_cast<size_t>(kMaxDepth)) return false;
    auto child = std::make_shared<JsonData>();
    // The name is taken before the new level is pushed, as it belongs to the container that is
    // still innermost.
    child->name = NextName();
    JsonData* const data = child.get();
    // Members in braces are initialized from left to right, so the name is copied before the
    // pointer is moved away. The raw pointer was taken earlier because child is null after this
    // line.
    m_open.back().data->entries.push_back(JsonEntry{child->name, std::move(child), variant_t()});
    m_open.push_back(Level{data, array, 0});
    return true;
  }

  bool Close() {
    m_open.pop_back();
    return true;
  }

  JsonData* const m_root;
  std::vector<Level> m_open;
  std::string m_key;
};

// The whole content of `io`, from its start.
result_t ReadAll(oru::IIO* io, std::string* out) {
  // The seek makes the result independent of where an earlier user left the position.
  uint64_t position = 0;
  if (const result_t rc = io->Seek(oru::IIO::kFromStart, 0, &position); rc < 0) return rc;
  char buffer[65536];
  for (;;) {
    uint32_t read = 0;
    if (const result_t rc = io->Read(buffer, sizeof buffer, &read); rc < 0) return rc;
    // A read of no bytes marks the end; a shorter read than asked for does not, and the loop goes
    // on.
    if (read == 0) return oru::sOk;
    out->append(buffer, read);
  }
}

// A view on one JsonData. Each call that hands out a node makes a new object, so two nodes can
// show the same data and see each other's changes. The document's mutex is not recursive: a method
// that holds it must not call one that takes it, which is why Nth and Create take no lock.
class JsonNode final : public oru::UncountedObjectImpl<oru::IStorage> {
 public:
  static oru::objptr_t<JsonNode> Create(std::shared_ptr<JsonDocument> document, std::shared_ptr<JsonData> data) {
    return oru::objptr_t<JsonNode>(new JsonNode(std::move(document), std::move(data)));
  }

  result_t CreateChild(const char* name, oru::IStorage** child) override { return Child(name, true, child); }
  result_t OpenChild(const char* name, oru::IStorage** child) override { return Child(name, false, child); }

  result_t RemoveChild(const char* name) override {
    if (name == nullptr) return oru::eInvalidArgument;
    // Read without the lock: the mark is set before the document's first node exists and does not
    // change afterwards.
    if (m_document->read_only) return oru::eAccessDenied;
    std::lock_guard lock(m_document->mutex);
    auto& entries = m_data->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      // A value of the same name is passed over. Nodes already handed out for the removed child
      // keep its data alive, but it is no longer part of what Flush writes.
      if (it->child && it->name == name) {
        entries.erase(it);
        return oru::sOk;
      }
    }
    return oru::eFileNotFound;
  }

  result_t GetChild(uint32_t index, oru::IStorage** child) override {
    return Guarded([&] {
      if (child == nullptr) return oru::eInvalidArgument;
      *child = nullptr;
      std::lock_guard lock(m_document->mutex);
      // The index counts children only. With the entries value "a", child "b", value "c", child 0
      // is "b" and value 1 is "c".
      const JsonEntry* entry = Nth(index, true);
      if (entry == nullptr) return oru::MakeResult(0x8000005E);
      *child = Create(m_document, entry->child).detach();
      return oru::sOk;
    });
  }

  result_t GetName(char* buffer, uint32_t* length) override {
    return Guarded([&] {
      std::lock_guard lock(m_document->mutex);
      // The root's own name is never set, so it is empty.
      return CopyStorageName(m_data->name, buffer, length);
    });
  }

  result_t GetChildCount(uint32_t* count) override { return Count(true, count); }
  result_t GetValueCount(uint32_t* count) override { return Count(false, count); }

  result_t GetValueByIndex(uint32_t index, variant_t* value, uint32_t) override {
    return Guarded([&] {
      if (value == nullptr) return oru::eInvalidArgument;
      std::lock_guard lock(m_document->mutex);
      const JsonEntry* entry = Nth(index, false);
      if (entry == nullptr) return oru::MakeResult(0x8000005E);
      return registry_values::Assign(entry->value, value);
    });
  }

  result_t GetValueName(uint32_t index, char* buffer, uint32_t* length) override {
    return Guarded([&] {
      std::lock_guard lock(m_document->mutex);
      const JsonEntry* entry = Nth(index, false);
      if (entry == nullptr) return oru::MakeResult(0x8000005E);
      return CopyStorageName(entry->name, buffer, length);
    });
  }

  result_t SetValue(const char* name, const variant_t& value, uint32_t) override {
    return Guarded([&] {
      if (name == nullptr) return oru::eInvalidArgument;
      if (m_document->read_only) return oru::eAccessDenied;
      variant_t owned;
      // The value is copied before the lock is taken. It may refer to the caller's memory, which
      // need not outlive the call, while the entry does.
      if (const result_t rc = Owned(value, &owned); rc < 0) return rc;
      if (!Keepable(owned.tag())) return oru::eInvalidType;
      std::lock_guard lock(m_document->mutex);
      for (JsonEntry& entry : m_data->entries) {
        if (!entry.child && entry.name == name) {
          // Replaced in place, so the entry keeps its position and its index; a new name goes to
          // the end.
          entry.value = std::move(owned);
          return oru::sOk;
        }
      }
      m_data->entries.push_back(JsonEntry{name, nullptr, std::move(owned)});
      return oru::sOk;
    });
  }

  result_t Reserved13() override { return oru::eNotImplemented; }

  result_t GetValue(const char* name, variant_t* value, uint32_t) override {
    return Guarded([&] {
      if (name == nullptr || value == nullptr) return oru::eInvalidArgument;
      std::lock_guard lock(m_document->mutex);
      for (const JsonEntry& entry : m_data->entries) {
        if (!entry.child && entry.name == name) return registry_values::Assign(entry.value, value);
      }
      return oru::eFileNotFound;
    });
  }

  // Writes the whole document from its root, whichever node it is called on, and holds the lock
  // throughout, so the text is one consistent state and other calls on the document wait.
  result_t Flush() override {
    return Guarded([&] {
      if (m_document->read_only) return oru::eAccessDenied;
      std::lock_guard lock(m_document->mutex);
      // The text is complete before the I/O object is touched; a failure while building it leaves
      // the old content alone.
      const std::string text = DocumentText(*m_document->root);
      uint64_t position = 0;
      if (const result_t rc = m_document->io->Seek(oru::IIO::kFromStart, 0, &position); rc < 0) return rc;
      for (size_t done = 0; done < text.size();) {
        uint32_t written = 0;
        // At most 1 GiB at a time, so that the count fits the 32-bit length of Write. A text of
        // 2.5 GiB takes at least three calls.
        const size_t chunk = std::min<size_t>(text.size() - done, 0x40000000);
        const result_t rc = m_document->io->Write(text.data() + done, static_cast<uint32_t>(chunk), &written);
        if (rc < 0) return rc;
        // A write may take fewer bytes than offered and the loop carries on from there, but one
        // that takes none would repeat forever.
        if (written == 0) return oru::eUnexpected;
        done += written;
      }
      return oru::sOk;
    });
  }

 private:
  JsonNode(std::shared_ptr<JsonDocument> document, std::shared_ptr<JsonData> data)
      : m_document(std::move(document)), m_data(std::move(data)) {}
  ~JsonNode() override = default;

  // Under the document's lock.
  const JsonEntry* Nth(uint32_t index, bool children) const {
    // Counts only entries of the wanted kind, so it and Count must agree on what a child is: the
    // last valid index is Count's result less one. The pointer holds only while the lock is held.
    uint32_t seen = 0;
    for (const JsonEntry& entry : m_data->entries) {
      if (static_cast<bool>(entry.child) != children) continue;
      if (seen++ == index) return &entry;
    }
    return nullptr;
  }

  result_t Count(bool children, uint32_t* count) {
    if (count == nullptr) return oru::eInvalidArgument;
    std::lock_guard lock(m_document->mutex);
    uint32_t n = 0;
    for (const JsonEntry& entry : m_data->entries) n += static_cast<bool>(entry.child) == children ? 1 : 0;
    *count = n;
    return oru::sOk;
  }

  // Serves both opening and creating. Creating a name that exists opens the child already there,
  // with its entries, instead of failing or emptying it.
  result_t Child(const char* name, bool create, oru::IStorage** child) {
    return Guarded([&] {
      if (child == nullptr) return oru::eInvalidArgument;
      *child = nullptr;
      if (name == nullptr) return oru::eInvalidArgument;
      std::lock_guard lock(m_document->mutex);
      for (const JsonEntry& entry : m_data->entries) {
        if (entry.child && entry.name == name) {
          *child = Create(m_document, entry.child).detach();
          return oru::sOk;
        }
      }
      if (!create) return oru::eFileNotFound;
      // Tested only after the search, so CreateChild on a read-only document still succeeds for an
      // existing child.
      if (m_document->read_only) return oru::eAccessDenied;
      auto data = std::make_shared<JsonData>();
      data->name = name;
      // The entry and the new node share the same data, so what is set through the node shows up
      // in the document at once.
      m_data->entries.push_back(JsonEntry{name, data, variant_t()});
      *child = Create(m_document, data).detach();
      return oru::sOk;
    });
  }

  const std::shared_ptr<JsonDocument> m_document;
  const std::shared_ptr<JsonData> m_data;
};

// --- the storage serializer ---

constexpr uint32_t kNoIndex = 0xFFFFFFFF;

// Where a serializer call failed: the innermost structure and field, and the
// index of the innermost vector element around it.
struct ErrorPlace {
  // A flag of its own, because the names may rightly be empty when a descriptor has none.
  bool set = false;
  std::string object;
  std::string field;
  uint32_t index = kNoIndex;

  void Field(const SerObjDescriptor* d, const char* name) {
    // The first call wins. Failures are noted while the calls return, innermost structure first;
    // if field "x" of a nested structure fails, the outer field that holds it calls this too and
    // must not overwrite "x".
    if (set) return;
    set = true;
    object = d != nullptr && d->name != nullptr ? d->name : "";
    field = name != nullptr ? name : "";
  }
  void Element(uint32_t i) {
    // Likewise the innermost element wins: for a failure in element 3 of a vector inside element 1
    // of another, the index is 3.
    if (index == kNoIndex) index = i;
  }
};

class SerializationErrorInfo final : public oru::UncountedObjectImpl<oru::ISerializationErrorInfo> {
 public:
  explicit SerializationErrorInfo(ErrorPlace place) : m_place(std::move(place)) {}

  result_t Reserved3() override { return oru::eNotImplemented; }
  result_t GetErrorInfo(oru::string8_t* object_name, oru::string8_t* field_name, uint32_t* index) override {
    return Guarded([&] {
      // The names are copied out as far as the caller passed somewhere to put them; each pointer
      // may be null.
      if (object_name != nullptr) object_name->assign(m_place.object.data(), m_place.object.size());
      if (field_name != nullptr) field_name->assign(m_place.field.data(), m_place.field.size());
      if (index != nullptr) *index = m_place.index;
      return oru::sOk;
    });
  }

 private:
  ~SerializationErrorInfo() override = default;

  const ErrorPlace m_place;
};

// Hands the failure's place out through `error` when the caller asked.
void HandOutError(result_t rc, ErrorPlace place, oru::IObject** error) noexcept {
  // On success the caller's pointer is not touched. If the error object cannot be made the pointer
  // becomes null, and the caller still gets the result code of the real failure.
  if (rc >= 0 || error == nullptr) return;
  try {
    *error = static_cast<oru::ISerializationErrorInfo*>(new SerializationErrorInfo(std::move(place)));
  } catch (...) {
    *error = nullptr;
  }
}

// The modes the module's callers pass.
bool KnownMode(uint32_t mode) { return mode == 0 || mode == 1 || mode == 4 || mode == 5; }


// Writes a structure into a storage node: single values through SetValue, structures and sequences
// as children. An absent value leaves no entry at all, which is how StoreReader later recognizes
// it. Fields written before a failure stay in the storage.
class StoreWriter {
 public:
  // The walker keeps a reference to this object, so a copied writer would still report to the
  // first one. The same holds for StoreReader.
  explicit StoreWriter(IMetaInfoProvider* provider) : m_walk(*this, provider) {}

  // The entry point and the recursion: the walker calls back into the overload below, which makes
  // a child and comes back here one level deeper.
  result_t Struct(oru::IStorage* node, const void* value, const SerObjDescriptor* d, int depth) {
    if (node == nullptr || value == nullptr || d == nullptr) return oru::eInvalidArgument;
    // Also ends a chain of structures that point back at themselves: the root is depth 0, and
    // depth 65 fails.
    if (depth > kMaxDepth) return oru::MakeResult(0x8000005C);
    return walk::ForEachField(*d, [&](const SerFieldDescriptor& f) {
      // Every field is stored under its name, so one without a name cannot be written. No place is
      // noted for it here; an enclosing structure notes its own field instead.
      if (f.name == nullptr) return oru::eInvalidArgument;
      const result_t rc = m_walk.Field(f, static_cast<const uint8_t*>(value) + f.offset, depth, node, f.name);
      // This is the one spot where the field is noted, so the callbacks below only have to return
      // their code.
      if (rc < 0) m_place.Field(d, f.name);
      return rc;
    });
  }

  const ErrorPlace& place() const noexcept { return m_place; }

 private:
  // --- the walk's callbacks: each value goes to `name` under `node` ---
  friend walk::Walker<StoreWriter, true>;
  friend walk::SequenceAt<walk::Walker<StoreWriter, true>>;
  using At = walk::FieldAt;

  static result_t Fail(result_t rc) { return rc; }

  template <class Walk>
  result_t Pointer(const At&, const void* target, Walk&& value, oru::IStorage* node, const char* name) {
    // Nothing is written for a null pointer, so on reading it looks the same as a field the
    // storage never had.
    if (target == nullptr) return oru::sOk;
    return value(node, name);
  }
  template <class Walk>
  result_t Optional(const At&, const uint8_t& presence, Walk&& value, oru::IStorage* node, const char* name) {
    // The presence byte has no entry of its own; the value being there says it.
    if (presence == 0) return oru::sOk;
    return value(node, name);
  }
  result_t Custom(const At& at, const void* p, oru::IStorage* node, const char* name) {
    oru::blob_t bytes;
    // The field's own serializer decides the bytes, and the storage sees them as an opaque blob.
    if (const result_t rc = at.field.custom->serialize(p, &bytes); rc < 0) return rc;
    return node->SetValue(name, variant_t(std::move(bytes)), 0);
  }
  result_t FixedBytes(const At& at, const uint8_t* p, oru::IStorage* node, const char* name) {
    return Opaque(at, p, node, name);
  }

  result_t Struct(const At& at, const void* p, const SerObjDescriptor* d, oru::IStorage* node, const char* name) {
    if (d == nullptr) return kNoMetaInfo;
    return StructChild(node, name, p, d, at.depth);
  }
  result_t Untyped(const At& at, const oru::anyptr_holder_t& raw, oru::IStorage* node, const char* name) {
    // The structure's type is known only at run time, from the serid kept beside the pointer; with
    // no pointer there is nothing to look up.
    if (raw.value == nullptr) return oru::sOk;
    const SerObjDescriptor* d = walk::DescriptorBySerid(raw.serid, m_walk.provider());
    if (d == nullptr) return kNoMetaInfo;
    return StructChild(node, name, raw.value, d, at.depth);
  }
  result_t Holder(const At& at, const holder_t& holder, oru::IStorage* node, const char* name) {
    if (holder.empty()) return oru::sOk;
    return StructChild(node, name, holder.value(), holder.descriptor(), at.depth);
  }
  template <class T>
  result_t Number(const At&, const T* p, oru::IStorage* node, const char* name) {
    variant_t v;
    v = *p;
    return node->SetValue(name, v, 0);
  }
  result_t Bool(const At&, const uint8_t* p, oru::IStorage* node, const char* name) {
    variant_t v;
    // Any non-zero byte is stored as true, so a 2 comes back as 1.
    v = *p != 0;
    return node->SetValue(name, v, 0);
  }
  result_t DateTime(const At&, const uint64_t* p, oru::IStorage* node, const char* name) {
    variant_t v;
    v = variant_t::date_time_t{*p};
    return node->SetValue(name, v, 0);
  }
  // The other fixed-size types: their bytes.
  result_t Opaque(const At& at, const uint8_t* p, oru::IStorage* node, const char* name) {
    oru::blob_t bytes;
    // The size comes from the walk, not from the type: for an optional it covers only the bytes
    // before the presence byte. The bytes are kept in memory order.
    bytes.append(p, p + at.size);
    return node->SetValue(name, variant_t(std::move(bytes)), 0);
  }
  result_t String8(const At&, const oru::string8_t* text, oru::IStorage* node, const char* name) {
    variant_t v;
    v = *text;
    return node->SetValue(name, v, 0);
  }
  result_t String16(const At&, const oru::string16_t* text, oru::IStorage* node, const char* name) {
    variant_t v;
    v = *text;
    return node->SetValue(name, v, 0);
  }
  result_t Variant(const At& at, const variant_t* inner, oru::IStorage* node, const char* name) {
    // A structure inside a variant is written as a child, since a JSON node refuses such a variant
    // as a value. The reference bit is masked so that held and referenced structures take the same
    // path.
    if ((inner->tag() & ~variant_t::kReferenceBit) == variant_t::kStruct) {
      const auto* holder = static_cast<const holder_t*>(inner->value_address());
      if (holder == nullptr || holder->empty()) return oru::sOk;
      return StructChild(node, name, holder->value(), holder->descriptor(), at.depth);
    }
    return node->SetValue(name, *inner, 0);
  }

  result_t Sequence(walk::SequenceAt<walk::Walker<StoreWriter, true>>& s, oru::IStorage* node, const char* name) {
    const uint32_t count = s.count();
    // Bytes become one blob instead of a child with an entry for each: the vector {1, 2} is a
    // single value, which the JSON text shows as "0102".
    if (s.bytes()) {
      oru::blob_t bytes;
      for (uint32_t i = 0; i < count; ++i) {
        void* e = nullptr;
        if (const result_t rc = s.At(i, &e); rc < 0) return rc;
        bytes.push_back(*static_cast<const uint8_t*>(e));
      }
      return node->SetValue(name, variant_t(std::move(bytes)), 0);
    }
    // Other sequences become a child with the entries "0", "1" and so on, which IsArray later
    // recognizes. An empty sequence still makes its child, so it differs from one that was never
    // written.
    oru::objptr_t<oru::IStorage> list;
    if (const result_t rc = node->CreateChild(name, list.put()); rc < 0) return rc;
    if (!list) return oru::eUnexpected;
    for (uint32_t i = 0; i < count; ++i) {
      void* e = nullptr;
      if (const result_t rc = s.At(i, &e); rc < 0) return rc;
      const std::string index = std::to_string(i);
      if (const result_t rc = s.Element(e, list.get(), index.c_str()); rc < 0) {
        // The index is noted here; the field that holds the sequence is noted by Struct, unless a
        // nested structure has already named one.
        m_place.Element(i);
        return rc;
      }
    }
    return oru::sOk;
  }

  result_t StructChild(oru::IStorage* node, const char* name, const void* value, const SerObjDescriptor* d,
                       int depth) {
    oru::objptr_t<oru::IStorage> child;
    if (const result_t rc = node->CreateChild(name, child.put()); rc < 0) return rc;
    // Success without a child would break the next call, so it is turned into a failure here.
    if (!child) return oru::eUnexpected;
    return Struct(child.get(), value, d, depth + 1);
  }

  walk::Walker<StoreWriter, true> m_walk;
  ErrorPlace m_place;
};


// Reads what StoreWriter wrote back into a structure. A value or child the
// storage does not hold leaves its field as it was.
class StoreReader {
 public:
  explicit StoreReader(IMetaInfoProvider* provider) : m_provider(provider), m_walk(*this, provider) {}

  result_t Struct(oru::IStorage* node, void* value, const SerObjDescriptor* d, int depth) {
    // A null descriptor stops the walk before it starts, so ForEachField can take it by reference.
    if (node == nullptr || value == nullptr || d == nullptr) return oru::eInvalidArgument;
    if (depth > kMaxDepth) return oru::MakeResult(0x8000005C);
    return walk::ForEachField(*d, [&](const SerFieldDescriptor& f) {
      if (f.name == nullptr) return oru::eInvalidArgument;
      // Whether a value was there matters to an optional only.
      bool found = false;
      const result_t rc = m_walk.Field(f, static_cast<uint8_t*>(value) + f.offset, depth, node, f.name, &found);
      if (rc < 0) m_place.Field(d, f.name);
      return rc;
    });
  }

  const ErrorPlace& place() const noexcept { return m_place; }

 private:
  // The two codes that mean "no such entry"; JsonNode answers the first. Anything else a storage
  // reports is a real failure and ends the read.
  static bool Missing(result_t rc) { return rc == oru::eFileNotFound || rc == oru::MakeResult(0x80010103); }

  // A stored number as T when it fits.
  template <class T>
  static result_t Number(const variant_t& v, T* target) {
    // The stored kind need not match the field: JSON text yields 64-bit numbers for a field of any
    // width. The value is first widened to 64 bits, signed or unsigned, and a single check at the
    // end decides whether it fits T.
    int64_t signed_value = 0;
    uint64_t unsigned_value = 0;
    bool is_signed = false;
    switch (v.tag()) {
      case variant_t::kBool:
        unsigned_value = v.get<bool>() ? 1 : 0;
        break;
      case variant_t::kInt8:
        signed_value = v.get<int8_t>(), is_signed = true;
        break;
      case variant_t::kInt16:
        signed_value = v.get<int16_t>(), is_signed = true;
        break;
      case variant_t::kInt32:
        signed_value = v.get<int32_t>(), is_signed = true;
        break;
      case variant_t::kInt64:
        signed_value = v.get<int64_t>(), is_signed = true;
        break;
      case variant_t::kUInt8:
        unsigned_value = v.get<uint8_t>();
        break;
      case variant_t::kUInt16:
        unsigned_value = v.get<uint16_t>();
        break;
      case variant_t::kUInt32:
        unsigned_value = v.get<uint32_t>();
        break;
      case variant_t::kUInt64:
        unsigned_value = v.get<uint64_t>();
        break;
      case variant_t::kDateTime:
        unsigned_value = v.get<variant_t::date_time_t>().count;
        break;
      case variant_t::kString8:
      case variant_t::kString16: {
        // Text storages (XML attributes) keep numbers as unsigned decimals.
        std::string digits;
        if (v.tag() == variant_t::kString8) {
          digits = std::string(v.get<oru::string8_t>().view());
        } else {
          for (const char16_t c : v.get<oru::string16_t>()) {
            // Digits are ASCII, so a larger unit is refused before the cast to char could cut it
            // down to something that looks like a digit.
            if (c > 0x7F) return oru::eInvalidType;
            digits.push_back(static_cast<char>(c));
          }
        }
        const char* end = digits.data() + digits.size();
        const auto parsed = std::from_chars(digits.data(), end, unsigned_value);
        // The whole text must be the number. "0x10" stops after the "0" and is refused, as are an
        // empty text, a sign, a leading space and a value beyond 64 bits.
        if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != end) return oru::eInvalidType;
        break;
      }
      default:
        // Doubles end here too, so a JSON 5.0 does not fill a number field, while 5 does.
        return oru::eInvalidType;
    }
    if (is_signed) {
      // Tested before the cast, which would turn -1 into the largest 64-bit number.
      if (signed_value < 0) return oru::MakeResult(0x80000077);
      unsigned_value = static_cast<uint64_t>(signed_value);
    }
    // A stored 300 fails for uint8_t, whose limit is 255, and fits uint16_t. For uint64_t the test
    // cannot fail.
    if (unsigned_value > std::numeric_limits<T>::max()) return oru::MakeResult(0x80000077);
    *target = static_cast<T>(unsigned_value);
    return oru::sOk;
  }

  // Read chooses among these overloads by its target type. The two string widths convert into each
  // other; numbers are not turned into text.
  static result_t Convert(const variant_t& v, oru::string8_t* target) {
    if (v.tag() == variant_t::kString8) {
      *target = v.get<oru::string8_t>();
      return oru::sOk;
    }
    if (v.tag() != variant_t::kString16) return oru::eInvalidType;
    const oru::string16_t& wide = v.get<oru::string16_t>();
    return oru::text::detail::ConvertUtf16ToMultiByte(wide.data(), wide.data() + wide.size(), *target);
  }
  static result_t Convert(const variant_t& v, oru::string16_t* target) {
    if (v.tag() == variant_t::kString16) {
      *target = v.get<oru::string16_t>();
      return oru::sOk;
    }
    if (v.tag() != variant_t::kString8) return oru::eInvalidType;
    const oru::string8_t& narrow = v.get<oru::string8_t>();
    return oru::text::Convert(narrow.data(), narrow.data() + narrow.size(), *target);
  }
  static result_t Convert(const variant_t& v, oru::blob_t* target) {
    if (v.tag() != variant_t::kBlob) return oru::eInvalidType;
    *target = v.get<oru::blob_t>();
    return oru::sOk;
  }
  // Being no template, this overload is preferred for bool over the integral one below. That one
  // would refuse a stored 2 as above the limit of bool; here it counts as true.
  static result_t Convert(const variant_t& v, bool* target) {
    uint64_t number = 0;
    if (const result_t rc = Number(v, &number); rc < 0) return rc;
    *target = number != 0;
    return oru::sOk;
  }
  // Goes through Number, so a plain count or its decimal text serves as well as a stored
  // date-time.
  static result_t Convert(const variant_t& v, variant_t::date_time_t* target) { return Number(v, &target->count); }
  template <class T>
    requires std::is_integral_v<T>
  static result_t Convert(const variant_t& v, T* target) {
    return Number(v, target);
  }

  // The stored value converted to T; *found tells whether the storage holds
  // it. A failed conversion leaves the target alone.
  template <class T>
  result_t Read(oru::IStorage* node, const char* name, T* target, bool* found) {
    *found = false;
    variant_t stored;
    // A missing entry is a success with *found false, so callers must look at both the code and
    // the flag before using the target.
    const result_t rc = node->GetValue(name, &stored, 0);
    if (Missing(rc)) return oru::sOk;
    if (rc < 0) return rc;
    // Converted into a local first and moved only on success, so the target never holds half a
    // value.
    T value{};
    if (const result_t converted = Convert(stored, &value); converted < 0) return converted;
    *target = std::move(value);
    *found = true;
    return oru::sOk;
  }

  // Missing is a success with a null child; callers test the pointer after the code. Here too,
  // success without an object counts as a failure.
  result_t OpenChild(oru::IStorage* node, const char* name, oru::objptr_t<oru::IStorage>* child) {
    const result_t rc = node->OpenChild(name, child->put());
    if (Missing(rc)) {
      child->reset();
      return oru::sOk;
    }
    if (rc >= 0 && !*child) return oru::eUnexpected;
    return rc;
  }

  // --- the walk's callbacks: each value is read from `name` under `node`;
  // *found tells whether the storage held it ---
  friend walk::Walker<StoreReader, false>;
  friend walk::SequenceAt<walk::Walker<StoreReader, false>>;
  using At = walk::FieldAt;

  static result_t Fail(result_t rc) { return rc; }

  template <class Walk>
  result_t Pointer(const At&, void* target, Walk&& value, oru::IStorage* node, const char* name, bool* found) {
    if (target == nullptr) return oru::sOk;  // nowhere to read into
    return value(node, name, found);
  }
  template <class Walk>
  result_t Optional(const At&, uint8_t& presence, Walk&& value, oru::IStorage* node, const char* name, bool*) {
    // A flag of its own, because the answer is needed right here to set the presence byte.
    bool found = false;
    if (const result_t rc = value(node, name, &found); rc < 0) return rc;
    // Set after the value has been read, so a failed conversion does not mark the optional as
    // present. When nothing is stored the byte is left alone, not cleared.
    if (found) presence = 1;
    return oru::sOk;
  }
  result_t Custom(const At&, void*, oru::IStorage* node, const char* name, bool*) {
    // Such a field is written by its own serializer and cannot be read back.
    variant_t probe;
    const result_t rc = node->GetValue(name, &probe, 0);
    if (Missing(rc)) return oru::sOk;
    // Reaching this with success means a value is stored. It is reported instead of being skipped,
    // so the caller does not take the field for restored.
    return rc < 0 ? rc : oru::eNotSupported;
  }
  result_t FixedBytes(const At& at, uint8_t* p, oru::IStorage* node, const char* name, bool* found) {
    return Opaque(at, p, node, name, found);
  }

  result_t Struct(const At& at, void* p, const SerObjDescriptor* d, oru::IStorage* node, const char* name,
                  bool* found) {
    if (d == nullptr) return kNoMetaInfo;
    return StructChild(node, name, p, d, at.depth, found);
  }
  result_t Untyped(const At& at, oru::anyptr_holder_t& raw, oru::IStorage* node, const char* name, bool* found) {
    // There is no memory to read into and no type to make; that is fine only if the storage has no
    // child here.
    if (raw.value == nullptr) return Absent(node, name);
    const SerObjDescriptor* d = walk::DescriptorBySerid(raw.serid, m_provider);
    if (d == nullptr) return kNoMetaInfo;
    return StructChild(node, name, raw.value, d, at.depth, found);
  }
  result_t Holder(const At& at, holder_t& holder, oru::IStorage* node, const char* name, bool* found) {
    // An empty holder gives no type, so the stored child has to name it and a new structure is
    // made. A filled holder is read in place with the descriptor it has.
    if (holder.empty()) {
      oru::objptr_t<oru::IStorage> child;
      if (const result_t rc = OpenChild(node, name, &child); rc < 0 || !child) return rc;
      *found = true;
      return Typed(child.get(), &holder, at.depth + 1);
    }
    return StructChild(node, name, holder.value(), holder.descriptor(), at.depth, found);
  }
  template <class T>
  result_t Number(const At&, T* p, oru::IStorage* node, const char* name, bool* found) {
    return Read(node, name, p, found);
  }
  result_t Bool(const At&, uint8_t* p, oru::IStorage* node, const char* name, bool* found) {
    bool value = false;
    // An unset flag leaves here with success and must not go on, or the default false would
    // overwrite the field.
    if (const result_t rc = Read(node, name, &value, found); rc < 0 || !*found) return rc;
    *p = value ? 1 : 0;
    return oru::sOk;
  }
  result_t DateTime(const At&, uint64_t* p, oru::IStorage* node, const char* name, bool* found) {
    variant_t::date_time_t value{};
    if (const result_t rc = Read(node, name, &value, found); rc < 0 || !*found) return rc;
    *p = value.count;
    return oru::sOk;
  }
  // The other fixed-size types: their bytes, exactly as many as the field takes.
  result_t Opaque(const At& at, uint8_t* p, oru::IStorage* node, const char* name, bool* found) {
    oru::blob_t bytes;
    if (const result_t rc = Read(node, name, &bytes, found); rc < 0 || !*found) return rc;
    // memcpy takes at.size bytes, so a shorter blob would be read past its end. An eight-byte blob
    // for a four-byte field is refused as well instead of being cut.
    if (bytes.size() != at.size) return oru::eInvalidType;
    std::memcpy(p, bytes.data(), at.size);
    return oru::sOk;
  }
  result_t String8(const At&, oru::string8_t* text, oru::IStorage* node, const char* name, bool* found) {
    return Read(node, name, text, found);
  }
  result_t String16(const At&, oru::string16_t* text, oru::IStorage* node, const char* name, bool* found) {
    return Read(node, name, text, found);
  }
  result_t Variant(const At&, variant_t* target, oru::IStorage* node, const char* name, bool* found) {
    variant_t value;
    const result_t rc = node->GetValue(name, &value, 0);
    // The variant takes a value in whatever kind the storage answers. A structure was written as a
    // child, not a value; with no value to be found, Absent reports that child instead of letting
    // it pass unnoticed.
    if (Missing(rc)) return Absent(node, name);
    if (rc < 0) return rc;
    *target = std::move(value);
    *found = true;
    return oru::sOk;
  }

  // A new structure of the type the node names under kTypeMember, read from
  // the node into `holder`; a node without it: not supported.
  result_t Typed(oru::IStorage* node, holder_t* holder, int depth) {
    variant_t type;
    const result_t asked = node->GetValue(kTypeMember, &type, 0);
    // Only a structure made from scratch needs this entry; one read in place does not look at it.
    if (Missing(asked)) return oru::eNotSupported;
    if (asked < 0) return asked;
    uint32_t serid = 0;
    if (type.tag() == variant_t::kString8) {
      const oru::string8_t& text = type.get<oru::string8_t>();
      const std::string digits(text.data(), text.size());
      char* end = nullptr;
      // strtoull sets errno on overflow and does not clear it on success, so an older error would
      // otherwise look like one of this call.
      errno = 0;
      // Base 0 follows the prefix: "0x1F" and "31" both give 31, and "010" gives 8. Number, which
      // takes the other kinds, reads text as plain decimals only.
      const unsigned long long parsed = std::strtoull(digits.c_str(), &end, 0);
      // The text must be used up and fit 32 bits. "-1" wraps to a huge value and fails the last
      // test.
      if (digits.empty() || errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFull) return oru::eInvalidType;
      serid = static_cast<uint32_t>(parsed);
    } else if (const result_t rc = Number(type, &serid); rc < 0) {
      return rc;
    }
    const SerObjDescriptor* d = nullptr;
    if (m_provider == nullptr || m_provider->GetMetaInfo(serid, &d) < 0 || d == nullptr) return kNoMetaInfo;
    // Made on first need and then reused for every structure this reader makes.
    if (!m_allocator) m_allocator = MallocAllocator::Create();
    holder_t made;
    made.clone_from(nullptr, d, m_allocator.get());
    // Filled while still in a local holder and swapped in only on success, so after a failure the
    // caller's holder is still empty.
    if (const result_t rc = Struct(node, made.value(), d, depth); rc < 0) return rc;
    holder->swap(made);
    return oru::sOk;
  }

 public:
  // Deserialize into an empty holder: the root names the type.
  result_t Root(oru::IStorage* node, holder_t* holder) { return Typed(node, holder, 0); }

 private:
  // A stored child where nothing can hold it: not supported.
  result_t Absent(oru::IStorage* node, const char* name) {
    oru::objptr_t<oru::IStorage> child;
    if (const result_t rc = OpenChild(node, name, &child); rc < 0) return rc;
    // Checks for a child only; a plain value under this name does not count.
    return child ? oru::eNotSupported : oru::sOk;
  }

  result_t StructChild(oru::IStorage* node, const char* name, void* value, const SerObjDescriptor* d, int depth,
                       bool* found) {
    oru::objptr_t<oru::IStorage> child;
    if (const result_t rc = OpenChild(node, name, &child); rc < 0) return rc;
    // *found stays false, and the structure keeps the content it had.
    if (!child) return oru::sOk;
    *found = true;
    return Struct(child.get(), value, d, depth + 1);
  }

  result_t Sequence(walk::SequenceAt<walk::Walker<StoreReader, false>>& s, oru::IStorage* node, const char* name,
                    bool*) {
    if (s.bytes()) {
      oru::blob_t bytes;
      bool found = false;
      if (const result_t rc = Read(node, name, &bytes, &found); rc < 0 || !found) return rc;
      // The sequence takes the blob's length, so the old elements do not count; an empty blob
      // gives an empty sequence.
      if (const result_t rc = s.Resize(bytes.size()); rc < 0) return rc;
      for (uint32_t i = 0; i < bytes.size(); ++i) {
        void* e = nullptr;
        if (const result_t rc = s.At(i, &e); rc < 0) return rc;
        *static_cast<uint8_t*>(e) = bytes[i];
      }
      return oru::sOk;
    }

    oru::objptr_t<oru::IStorage> list;
    if (const result_t rc = OpenChild(node, name, &list); rc < 0) return rc;
    if (!list) return oru::sOk;
    // Elements are the entries "0", "1", ... up to the first one missing.
    uint32_t count = 0;
    // Counts before anything is changed, as the storage does not record a length. The entries "0",
    // "1" and "3" give a count of 2, and "3" is not read.
    for (;; ++count) {
      const std::string index = std::to_string(count);
      result_t rc;
      if (s.element_descriptor() != nullptr) {
        oru::objptr_t<oru::IStorage> element;
        rc = list->OpenChild(index.c_str(), element.put());
      } else {
        // Such an element is usually a value, but a holder, or a variant with a structure, is
        // stored as a child, so both are tried before the entry counts as missing.
        variant_t probe;
        rc = list->GetValue(index.c_str(), &probe, 0);
        if (Missing(rc)) {
          oru::objptr_t<oru::IStorage> element;
          rc = list->OpenChild(index.c_str(), element.put());
        }
      }
      if (Missing(rc)) break;
      if (rc < 0) return rc;
    }
    // Resized once before the first element is filled; growing during the loop could move the
    // storage behind pointers that At has given.
    if (const result_t rc = s.Resize(count); rc < 0) return rc;
    for (uint32_t i = 0; i < count; ++i) {
      void* e = nullptr;
      if (const result_t rc = s.At(i, &e); rc < 0) return rc;
      const std::string index = std::to_string(i);
      bool found = false;
      if (const result_t rc = s.Element(e, list.get(), index.c_str(), &found); rc < 0) {
        m_place.Element(i);
        return rc;
      }
    }
    return oru::sOk;
  }

  // Kept beside the walker's copy for the lookups by serid in Untyped and Typed. Neither holds a
  // reference, so the provider must outlive the reader.
  IMetaInfoProvider* m_provider;
  walk::Walker<StoreReader, false> m_walk;
  ErrorPlace m_place;
  oru::objptr_t<MallocAllocator> m_allocator;  // of structures made for empty holders
};

}  // namespace

// --- factories ---

oru::objptr_t<JsonStorageFactory> JsonStorageFactory::Create() {
  return oru::objptr_t<JsonStorageFactory>(new JsonStorageFactory());
}

// Starts an empty document in memory. The I/O object is only stored here and is first used by
// Flush, so a storage that is dropped without Flush writes nothing.
result_t JsonStorageFactory::CreateJsonStorage(oru::IIO* io, const oru::JsonStorageOptions* options, uint32_t mode,
                                               oru::IStorage** storage) {
  return Guarded([&] {
    if (storage == nullptr) return oru::eInvalidArgument;
    *storage = nullptr;
    if (io == nullptr || options == nullptr) return oru::eInvalidArgument;
    if (mode != 1) return oru::eNotSupported;
    auto document = std::make_shared<JsonDocument>();
    document->io = oru::objptr_t<oru::IIO>::share(io);
    document->root = std::make_shared<JsonData>();
    // Taken before the call below moves the document away: arguments are evaluated in no fixed
    // order, so document->root there could be read from a null pointer.
    const auto root = document->root;
    *storage = JsonNode::Create(std::move(document), root).detach();
    return oru::sOk;
  });
}

result_t JsonStorageFactory::OpenJsonStorage2(oru::IIO* io, bool, const oru::JsonStorageOptions*, bool,
                                              oru::IStorage** storage) {
  return Guarded([&] {
    if (storage == nullptr) return oru::eInvalidArgument;
    *storage = nullptr;
    if (io == nullptr) return oru::eInvalidArgument;
    std::string text;
    // The text is read in full now, so later changes to the I/O object do not show in the storage.
    if (const result_t rc = ReadAll(io, &text); rc < 0) return rc;
    auto document = std::make_shared<JsonDocument>();
    document->io = oru::objptr_t<oru::IIO>::share(io);
    document->root = std::make_shared<JsonData>();
    // Set before the node is made, as the nodes read it without the lock. From here on changes and
    // Flush answer eAccessDenied.
    document->read_only = true;
    TreeBuilder builder(document->root.get());
    // Fails on a syntax error, on text after the root, on a root that is a plain value and on too
    // deep nesting, all with the same code. The part of the tree built so far goes away with the
    // document.
    if (!Json::sax_parse(text, &builder)) return oru::eInvalidArgument;
    const auto root = document->root;
    *storage = JsonNode::Create(std::move(document), root).detach();
    return oru::sOk;
  });
}

StorageSerializer::StorageSerializer(IMetaInfoProvider* provider)
    : m_provider(oru::objptr_t<IMetaInfoProvider>::share(provider)) {}

oru::objptr_t<StorageSerializer> StorageSerializer::Create(IMetaInfoProvider* provider) {
  return oru::objptr_t<StorageSerializer>(new StorageSerializer(provider));
}

// Fills the storage but does not flush it; for a JSON storage the caller must call Flush before
// the text is written. The four known modes behave alike.
result_t StorageSerializer::Serialize(const holder_t* value, oru::IStorage* storage, uint32_t mode,
                                      oru::IObject** error) {
  return Guarded([&] {
    if (value == nullptr || storage == nullptr) return oru::eInvalidArgument;
    if (!KnownMode(mode)) return oru::eNotSupported;
    // A new writer for each call, so the failure place starts out empty and concurrent calls share
    // no walk state.
    StoreWriter writer(m_provider.get());
    const result_t rc = writer.Struct(storage, value->value(), value->descriptor(), 0);
    HandOutError(rc, writer.place(), error);
    return rc;
  });
}

// A filled holder is read in place, so fields read before a failure keep their new values. An
// empty one receives its structure only after the whole read has succeeded.
result_t StorageSerializer::Deserialize(const holder_t* value, oru::IStorage* storage, uint32_t mode,
                                        oru::IObject** error) {
  return Guarded([&] {
    if (value == nullptr || storage == nullptr) return oru::eInvalidArgument;
    if (!KnownMode(mode)) return oru::eNotSupported;
    StoreReader reader(m_provider.get());
    // An empty holder is the caller's out value: it receives the structure
    // the document names.
    const result_t rc = value->empty() ? reader.Root(storage, const_cast<holder_t*>(value))
                                       : reader.Struct(storage, value->value(), value->descriptor(), 0);
    HandOutError(rc, reader.place(), error);
    return rc;
  });
}

StorageSerializerFactory::StorageSerializerFactory(IMetaInfoProvider* provider)
    : m_provider(oru::objptr_t<IMetaInfoProvider>::share(provider)) {}

oru::objptr_t<StorageSerializerFactory> StorageSerializerFactory::Create(IMetaInfoProvider* provider) {
  return oru::objptr_t<StorageSerializerFactory>(new StorageSerializerFactory(provider));
}

// The two numbers are ignored; each call makes a new serializer on the factory's provider.
result_t StorageSerializerFactory::CreateStorageSerializer(uint32_t, uint32_t, oru::IStorageSerializer2** serializer) {
  return Guarded([&] {
    if (serializer == nullptr) return oru::eInvalidArgument;
    *serializer = StorageSerializer::Create(m_provider.get()).detach();
    return oru::sOk;
  });
}

oru::objptr_t<JsonDocumentStorageFactory> JsonDocumentStorageFactory::Create(oru::IJsonStorageFactory2* engine) {
  return oru::objptr_t<JsonDocumentStorageFactory>(new JsonDocumentStorageFactory(engine));
}

JsonDocumentStorageFactory::JsonDocumentStorageFactory(oru::IJsonStorageFactory2* engine)
    : m_engine(oru::objptr_t<oru::IJsonStorageFactory2>::share(engine)) {}

result_t JsonDocumentStorageFactory::CreateJsonStorage(oru::IIO* io, const oru::JsonStorageOptions* options,
                                                       oru::IStorage** storage) {
  if (storage == nullptr) return oru::eInvalidArgument;
  *storage = nullptr;
  if (!m_engine) return oru::eUnexpected;
  // Passes the one mode that JsonStorageFactory accepts for a new document.
  return m_engine->CreateJsonStorage(io, options, 1, storage);
}

// A read-only storage over the document, whatever the mode: the module
// only reads through it.
result_t JsonDocumentStorageFactory::OpenJsonStorage(oru::IIO* io, uint32_t, const oru::JsonStorageOptions* options,
                                                     oru::IStorage** storage) {
  if (storage == nullptr) return oru::eInvalidArgument;
  *storage = nullptr;
  if (!m_engine) return oru::eUnexpected;
  // The caller's I/O object and options go to the engine as they are; only the mode is dropped.
  return m_engine->OpenJsonStorage2(io, true, options, true, storage);
}

}  // namespace oru_host
