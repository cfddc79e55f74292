/*
 * Keeps an XML document in memory as a tree of named nodes whose attributes are the values, and
 * writes it back on request. Opening reads the whole stream, checks it, lets libxml2 parse it and
 * copies the result into elements of its own, so no libxml2 tree outlives the call. XmlNode
 * objects are handles on those elements; they share one document with its lock, stream and root.
 * Changes stay in memory until Flush, which rebuilds a libxml2 tree from the root and replaces the
 * stream's content.
 */
#include "oru_host/storage/xml_storage.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <string_view>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "contracts/storage/packed_storage.h"
#include "oru_host/storage/registry_storage.h"
#include "oru_host/storage/storage_names.h"
#include "runtime/result.h"
#include "runtime/utf8_text.h"
#include "runtime/variant.h"
#include "win32/system/hex_text.h"

namespace oru_host {
namespace {

using oru::result_t;
using oru::variant_t;

// Answered by TextOf for a value that is neither a text nor a blob. A text that is no number gets
// oru::eInvalidType from Hand instead.
constexpr result_t eInvalidType = oru::MakeResult(0x8000005D);

// Keeps exceptions from crossing the interface: the body may allocate and throw freely, and the
// caller sees a result code. Locks and owners inside the body are released on the way out.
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

// libxml2 sets up its global state once, before any thread parses.
void InitParser() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Elements are shared between the tree and the nodes handed out. One that is removed from its
// parent therefore stays usable through a node that still holds it, but is no longer reached from
// the root.
struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::shared_ptr<XmlElement>> children;
  // The element's own text (its text children joined), read only.
  std::string text;
  // Where its start tag stands in the document read; 0 for a new element.
  uint32_t row = 0;
  uint32_t column = 0;
  // The namespaces the element declares, {prefix (empty: the default), URI},
  // written back as they were read.
  std::vector<std::pair<std::string, std::string>> namespaces;
  // Values whose text begins as a blob's does but that are texts.
  std::vector<std::string> plain_texts;
};

// The attribute that names an element's plain texts (space-separated); not
// one of its values. Documents written before it read as they always did.
constexpr const char kPlainTextsAttribute[] = "ztr-text-values";

// One lock covers the whole tree, because nodes of the same document may touch the same elements.
// It is not recursive: code that holds it must not call a public method of a node of that
// document. Without io the document lives in memory only.
struct XmlDocument {
  std::mutex mutex;
  oru::objptr_t<oru::IIO> io;
  std::shared_ptr<XmlElement> root;
};

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
// xmlFree is a replaceable function pointer in libxml2, so it is called through a small type of
// its own rather than named as the deleter.
struct XmlCharFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};

// xmlValidateName answers 0 for a valid name, and its second argument of 0 refuses blanks around
// it. A colon is allowed, so "p:item" passes, which matches the names QualifiedName makes.
bool IsXmlName(std::string_view name) {
  if (name.empty()) return false;
  const std::string copy(name);
  if (copy.size() != name.size()) return false;  // an embedded zero
  return xmlValidateName(reinterpret_cast<const xmlChar*>(copy.c_str()), 0) == 0;
}

// The prefix is part of the name from here on: lookups compare the full "p:item", and a child read
// as such is not found as "item".
std::string QualifiedName(const xmlNode* node) {
  std::string name;
  if (node->ns != nullptr && node->ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(node->ns->prefix);
    name += ':';
  }
  name += reinterpret_cast<const char*>(node->name);
  return name;
}

// The 1-based column of the start tag of `name` on `row` of `text`: the
// first "<name" on that line (the parsed tree keeps rows only); 0 when none.
uint32_t StartTagColumn(const std::string& text, uint32_t row, const std::string& name) {
  // For row 2 of "<a>", a line feed and "  <b/>", the second line starts at offset 4 and "<b"
  // stands at 6, so the column is 6 - 4 + 1 = 3. Columns count bytes, not characters.
  size_t line_start = 0;
  for (uint32_t line = 1; line < row && line_start != std::string::npos; ++line) {
    line_start = text.find('\n', line_start);
    if (line_start != std::string::npos) ++line_start;
  }
  if (line_start == std::string::npos) return 0;
  const size_t line_end = text.find('\n', line_start);
  const size_t found = text.find("<" + name, line_start);
  // The search runs on past the line, so a match on a later line has to be turned down here.
  if (found == std::string::npos || (line_end != std::string::npos && found > line_end)) return 0;
  return static_cast<uint32_t>(found - line_start + 1);
}

// A declaration's URI as its text says it: libxml2 keeps the "&" of "&amp;"
// there as "&#38;" (every other reference it has replaced, and a document
// with entities of its own is refused).
std::string NamespaceUri(std::string_view href) {
  constexpr std::string_view kAmpersand = "&#38;";
  std::string uri;
  for (size_t at = 0; at < href.size();) {
    if (href.compare(at, kAmpersand.size(), kAmpersand) == 0) {
      uri += '&';
      at += kAmpersand.size();
    } else {
      uri += href[at++];
    }
  }
  return uri;
}

// Copies one element and, by recursion, those below it. Comments and processing instructions are
// not taken over. Text around children is joined: "<a>x<b/>y</a>" gives the text "xy".
std::shared_ptr<XmlElement> Convert(xmlDoc* doc, const xmlNode* node, const std::string& source) {
  auto element = std::make_shared<XmlElement>();
  element->name = QualifiedName(node);
  const long line = xmlGetLineNo(node);
  if (line > 0) {
    element->row = static_cast<uint32_t>(line);
    element->column = StartTagColumn(source, element->row, element->name);
  }
  for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
    std::string value;
    // The result is allocated by libxml2 and must go back to it. When there is none, as may be for
    // an empty attribute, the value stays an empty string.
    if (const std::unique_ptr<xmlChar, XmlCharFree> text(xmlNodeListGetString(doc, attribute->children, 1)); text) {
      value = reinterpret_cast<const char*>(text.get());
    }
    std::string name;
    if (attribute->ns != nullptr && attribute->ns->prefix != nullptr) {
      name = reinterpret_cast<const char*>(attribute->ns->prefix);
      name += ':';
    }
    name += reinterpret_cast<const char*>(attribute->name);
    if (name == kPlainTextsAttribute) {
      // Splits the list at spaces and skips empty pieces. For "a  b" the word ending at 1 is
      // taken, the empty one at 2 is not, and the last ends at the size, 4, because min replaces
      // the npos of the failed search.
      for (size_t at = 0; at < value.size();) {
        const size_t end = std::min(value.find(' ', at), value.size());
        if (end > at) element->plain_texts.push_back(value.substr(at, end - at));
        at = end + 1;
      }
      // Left out of the attributes, so counts and indexes do not show it; AddAttributes builds it
      // again from plain_texts.
      continue;
    }
    element->attributes.emplace_back(std::move(name), std::move(value));
  }
  for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
    element->namespaces.emplace_back(ns->prefix != nullptr ? reinterpret_cast<const char*>(ns->prefix) : "",
                                     ns->href != nullptr ? NamespaceUri(reinterpret_cast<const char*>(ns->href)) : "");
  }
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) element->children.push_back(Convert(doc, child, source));
    if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content != nullptr) {
      element->text += reinterpret_cast<const char*>(child->content);
    }
  }
  return element;
}

result_t ReadAll(oru::IIO* io, std::string* out) {
  uint64_t position = 0;
  // The stream may stand anywhere when it is handed over, so reading begins with a seek to the
  // start. A short read is not the end; only a read of 0 bytes is.
  if (const result_t rc = io->Seek(oru::IIO::kFromStart, 0, &position); rc < 0) return rc;
  std::vector<char> buffer(65536);
  for (;;) {
    uint32_t read = 0;
    if (const result_t rc = io->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &read); rc < 0) return rc;
    if (read == 0) return oru::sOk;
    out->append(buffer.data(), read);
  }
}

void AddProperty(xmlNode* node, const std::string& name, const std::string& value) {
  if (xmlNewProp(node, reinterpret_cast<const xmlChar*>(name.c_str()), reinterpret_cast<const xmlChar*>(value.c_str())) ==
      nullptr) {
    // A null answer is treated as lack of memory. The exception passes up through Serialize to the
    // Guarded call in Flush and becomes eOutOfMemory there.
    throw std::bad_alloc();
  }
}

void AddAttributes(xmlNode* node, const XmlElement& element) {
  // Written as attributes, escaped: libxml2 writes a namespace's URI as it
  // is, and one read from "&lt;" would leave the document unreadable.
  for (const auto& [prefix, uri] : element.namespaces) AddProperty(node, prefix.empty() ? "xmlns" : "xmlns:" + prefix, uri);
  for (const auto& [name, value] : element.attributes) AddProperty(node, name, value);
  if (!element.plain_texts.empty()) {
    std::string names;
    // Joining with spaces can be undone on reading, because an XML name holds no space. An element
    // without such texts gets no extra attribute.
    for (const std::string& name : element.plain_texts) names += (names.empty() ? "" : " ") + name;
    AddProperty(node, kPlainTextsAttribute, names);
  }
}

void AppendTo(xmlNode* parent, const XmlElement& element) {
  // The name is given whole, prefix included, and no namespace object is attached. "p:item" is
  // thus written as it was read, and its declaration comes from AddAttributes.
  xmlNode* node = xmlNewChild(parent, nullptr, reinterpret_cast<const xmlChar*>(element.name.c_str()), nullptr);
  if (node == nullptr) throw std::bad_alloc();
  AddAttributes(node, element);
  for (const auto& child : element.children) AppendTo(node, *child);
}

// Under the document's lock.
std::string Serialize(const XmlElement& root) {
  // The document owns the nodes attached to it, so one owner here frees the tree even when a later
  // step throws. The root is made apart from AppendTo, which needs a parent.
  const std::unique_ptr<xmlDoc, DocFree> doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  if (!doc) throw std::bad_alloc();
  xmlNode* node = xmlNewDocNode(doc.get(), nullptr, reinterpret_cast<const xmlChar*>(root.name.c_str()), nullptr);
  if (node == nullptr) throw std::bad_alloc();
  xmlDocSetRootElement(doc.get(), node);
  AddAttributes(node, root);
  for (const auto& child : root.children) AppendTo(node, *child);
  xmlChar* text = nullptr;
  int size = 0;
  // The last argument asks for indented output. The buffer belongs to libxml2 and size counts its
  // bytes; it gets an owner before the copy into a string, which may throw.
  xmlDocDumpFormatMemoryEnc(doc.get(), &text, &size, "UTF-8", 1);
  const std::unique_ptr<xmlChar, XmlCharFree> owned(text);
  if (text == nullptr) throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

// An 8-bit (UTF-8) or 16-bit text of `value`; other kinds are not kept.
// A blob value is kept as an attribute "blob:" and its bytes in hexadecimal.
constexpr std::string_view kBlobMark = "blob:";

bool BlobOf(const std::string& text, oru::blob_t* out) {
  // The mark is compared first, so the subtraction cannot go below zero for a shorter text.
  // "blob:0aff" gives the bytes 0x0A and 0xFF; "blob:0af" has an odd number of digits and is left
  // to be read as a text.
  if (text.compare(0, kBlobMark.size(), kBlobMark) != 0 || (text.size() - kBlobMark.size()) % 2 != 0) return false;
  oru::blob_t bytes;
  if (!win32::text::DecodeHexBytes(std::string_view(text).substr(kBlobMark.size()), bytes)) return false;
  *out = std::move(bytes);
  return true;
}

// Makes the stored form of a value. Numbers are refused, so a caller stores one as a text and
// reads it back through a reference to a number, which Hand parses.
result_t TextOf(const variant_t& value, std::string* out) {
  switch (value.tag()) {
    case variant_t::kBlob: {
      *out = std::string(kBlobMark);
      const oru::blob_t& blob = value.get<oru::blob_t>();
      win32::text::AppendHexBytes(*out, blob.data(), blob.size(), win32::text::HexCase::kLower);
      // Returns before the checks below, which the mark and hexadecimal digits would pass anyway.
      return oru::sOk;
    }
    case variant_t::kString8:
      *out = std::string(value.get<oru::string8_t>().view());
      break;
    case variant_t::kString16: {
      const oru::string16_t& text = value.get<oru::string16_t>();
      *out = std::string(oru::text::Utf16ToMultiByte(std::u16string_view(text.data(), text.size())).view());
      break;
    }
    default:
      return eInvalidType;
  }
  // Has to come before the UTF-8 check, which stops at the first zero and would not see what
  // follows it.
  if (out->find('\0') != std::string::npos) return oru::eInvalidArgument;
  if (xmlCheckUTF8(reinterpret_cast<const xmlChar*>(out->c_str())) == 0) return oru::eInvalidArgument;
  // A character XML 1.0 cannot hold, even as a reference, would make the
  // whole document unreadable.
  for (size_t at = 0; at < out->size();) {
    // Length goes in as the bytes left and comes out as the bytes the character took, which moves
    // the loop forward. A tab passes; U+0001 and U+FFFE are refused.
    int length = static_cast<int>(out->size() - at);
    const int c = xmlGetUTF8Char(reinterpret_cast<const xmlChar*>(out->data() + at), &length);
    if (c < 0 || length <= 0) return oru::eInvalidArgument;
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!allowed) return oru::eInvalidArgument;
    at += static_cast<size_t>(length);
  }
  return oru::sOk;
}

// Looser than BlobOf on purpose of marking: "blob:xyz" counts too, although it would not decode.
// An unneeded mark does not change how the text is read.
bool LooksLikeBlob(const std::string& text) { return text.compare(0, kBlobMark.size(), kBlobMark) == 0; }

// A handle on one element. Asking twice for the same child gives two objects on the same element,
// so a change made through one is seen through the other.
class XmlNode final : public oru::UncountedObjectImpl<oru::IStorage, IStoragePosition, IStorageChildAppender> {
 public:
  static oru::objptr_t<XmlNode> Create(std::shared_ptr<XmlDocument> document, std::shared_ptr<XmlElement> element) {
    return oru::objptr_t<XmlNode>(new XmlNode(std::move(document), std::move(element)));
  }

  result_t CreateChild(const char* name, oru::IStorage** child) override { return MakeChild(name, false, child); }
  result_t AppendChild(const char* name, oru::IStorage** child) override { return MakeChild(name, true, child); }

  result_t MakeChild(const char* name, bool append, oru::IStorage** child) {
    return Guarded([&] {
      if (name == nullptr || child == nullptr || !IsXmlName(name)) return oru::eInvalidArgument;
      *child = nullptr;
      std::lock_guard lock(m_document->mutex);
      // Creating opens the first child of that name if there is one, while appending adds another
      // in any case. With one "item" present, CreateChild leaves one and AppendChild makes two.
      std::shared_ptr<XmlElement> found = append ? nullptr : Find(name);
      if (!found) {
        found = std::make_shared<XmlElement>();
        found->name = name;
        m_element->children.push_back(found);
      }
      *child = Create(m_document, std::move(found)).detach();
      return oru::sOk;
    });
  }

  result_t RemoveChild(const char* name) override {
    return Guarded([&] {
      if (name == nullptr) return oru::eInvalidArgument;
      std::lock_guard lock(m_document->mutex);
      auto& children = m_element->children;
      for (auto it = children.begin(); it != children.end(); ++it) {
        if ((*it)->name == name) {
          // Takes out the first match alone, so three children named "item" need three calls.
          // Later children move down one index, which matters to a caller walking them with
          // GetChild.
          children.erase(it);
          return oru::sOk;
        }
      }
      return oru::eFileNotFound;
    });
  }

  result_t GetChild(uint32_t index, oru::IStorage** child) override {
    return Guarded([&] {
      if (child == nullptr) return oru::eInvalidArgument;
      *child = nullptr;
      std::lock_guard lock(m_document->mutex);
      if (index >= m_element->children.size()) return oru::eFileNotFound;
      *child = Create(m_document, m_element->children[index]).detach();
      return oru::sOk;
    });
  }

  result_t OpenChild(const char* name, oru::IStorage** child) override {
    return Guarded([&] {
      if (name == nullptr || child == nullptr) return oru::eInvalidArgument;
      *child = nullptr;
      std::lock_guard lock(m_document->mutex);
      std::shared_ptr<XmlElement> found = Find(name);
      if (!found) return oru::eFileNotFound;
      *child = Create(m_document, std::move(found)).detach();
      return oru::sOk;
    });
  }

  result_t GetName(char* buffer, uint32_t* length) override {
    return Guarded([&] {
      std::lock_guard lock(m_document->mutex);
      return CopyStorageName(m_element->name, buffer, length);
    });
  }

  result_t GetChildCount(uint32_t* count) override {
    if (count == nullptr) return oru::eInvalidArgument;
    std::lock_guard lock(m_document->mutex);
    *count = static_cast<uint32_t>(m_element->children.size());
    return oru::sOk;
  }

  result_t GetValueCount(uint32_t* count) override {
    if (count == nullptr) return oru::eInvalidArgument;
    std::lock_guard lock(m_document->mutex);
    *count = static_cast<uint32_t>(m_element->attributes.size());
    return oru::sOk;
  }

  result_t GetValueByIndex(uint32_t index, variant_t* value, uint32_t) override {
    return Guarded([&] {
      if (value == nullptr) return oru::eInvalidArgument;
      std::lock_guard lock(m_document->mutex);
      if (index >= m_element->attributes.size()) return oru::eFileNotFound;
      const auto& [key, stored] = m_element->attributes[index];
      return Hand(stored, IsPlainText(key), value);
    });
  }

  result_t GetValueName(uint32_t index, char* buffer, uint32_t* length) override {
    return Guarded([&] {
      std::lock_guard lock(m_document->mutex);
      if (index >= m_element->attributes.size()) return oru::eFileNotFound;
      return CopyStorageName(m_element->attributes[index].first, buffer, length);
    });
  }

  result_t SetValue(const char* name, const variant_t& value, uint32_t) override {
    return Guarded([&] {
      if (name == nullptr || !IsXmlName(name) || std::string_view(name) == kPlainTextsAttribute) {
        return oru::eInvalidArgument;
      }
      std::string text;
      // Converted before the lock is taken and before the element is touched, so a refused value
      // leaves the old one in place.
      if (const result_t rc = TextOf(value, &text); rc < 0) return rc;
      std::lock_guard lock(m_document->mutex);
      auto& plain = m_element->plain_texts;
      plain.erase(std::remove(plain.begin(), plain.end(), name), plain.end());
      // The mark tells apart two values stored alike. The text "blob:01" is stored with its name
      // in plain_texts and reads back as a text; the blob with the byte 0x01 is stored as the same
      // characters without it. The old mark is dropped first, since the kind may have changed.
      if (value.tag() != variant_t::kBlob && LooksLikeBlob(text)) plain.emplace_back(name);
      for (auto& [key, stored] : m_element->attributes) {
        if (key == name) {
          // Replaced in place, so the value keeps its index; a new name goes to the end.
          stored = std::move(text);
          return oru::sOk;
        }
      }
      m_element->attributes.emplace_back(name, std::move(text));
      return oru::sOk;
    });
  }

  result_t Reserved13() override { return oru::eNotImplemented; }

  result_t GetValue(const char* name, variant_t* value, uint32_t) override {
    return Guarded([&] {
      if (name == nullptr || value == nullptr) return oru::eInvalidArgument;
      std::lock_guard lock(m_document->mutex);
      // The empty name is the element's own text, trimmed of blanks.
      if (*name == '\0') {
        const std::string& text = m_element->text;
        const size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) return oru::eFileNotFound;
        const size_t last = text.find_last_not_of(" \t\r\n");
        // The element's own text can carry no mark, so false is passed and a text in blob form is
        // read as a blob.
        return Hand(text.substr(first, last - first + 1), false, value);
      }
      for (const auto& [key, stored] : m_element->attributes) {
        if (key == name) return Hand(stored, IsPlainText(key), value);
      }
      return oru::eFileNotFound;
    });
  }

  result_t GetPosition(uint32_t* row, uint32_t* column) override {
    if (row == nullptr || column == nullptr) return oru::eInvalidArgument;
    // The position is that of the document as it was read; later changes to the tree do not move
    // it.
    std::lock_guard lock(m_document->mutex);
    *row = m_element->row;
    *column = m_element->column;
    return oru::sOk;
  }

  result_t Flush() override {
    return Guarded([&] {
      std::lock_guard lock(m_document->mutex);
      if (!m_document->io) return oru::sOk;
      // The full text is made before the stream is touched, so a failure while building it leaves
      // the stream as it was. The lock is held to the end, which keeps two flushes from mixing
      // their writes. Whichever node is asked, the document is written from its root.
      const std::string text = Serialize(*m_document->root);
      oru::IIO* io = m_document->io.get();
      uint64_t position = 0;
      if (const result_t rc = io->Seek(oru::IIO::kFromStart, 0, &position); rc < 0) return rc;
      for (size_t done = 0; done < text.size();) {
        uint32_t written = 0;
        // Write takes a 32-bit length, so a long text goes out in pieces of at most 1 GiB, and a
        // partial write goes on from where it stopped.
        const size_t chunk = std::min<size_t>(text.size() - done, 0x40000000);
        if (const result_t rc = io->Write(text.data() + done, static_cast<uint32_t>(chunk), &written); rc < 0)
          return rc;
        // A successful write of nothing would otherwise repeat this loop without end.
        if (written == 0) return oru::eUnexpected;
        done += written;
      }
      // A shorter document than the one read leaves no tail behind.
      return io->SetSize(text.size());
    });
  }

 private:
  XmlNode(std::shared_ptr<XmlDocument> document, std::shared_ptr<XmlElement> element)
      : m_document(std::move(document)), m_element(std::move(element)) {}
  ~XmlNode() override = default;

  // Under the document's lock.
  bool IsPlainText(const std::string& name) const {
    const auto& plain = m_element->plain_texts;
    return std::find(plain.begin(), plain.end(), name) != plain.end();
  }

  // Under the document's lock.
  std::shared_ptr<XmlElement> Find(std::string_view name) const {
    // The first match in document order wins; further children of the same name are reached by
    // index.
    for (const auto& child : m_element->children) {
      if (child->name == name) return child;
    }
    return nullptr;
  }

  // A text, or for a reference to a number the text read as an unsigned
  // decimal or "0x" hexadecimal number (anything else is no number).
  static result_t Hand(const std::string& text, bool plain_text, variant_t* value) {
    const uint32_t tag = value->tag() & ~variant_t::kReferenceBit;
    if (value->is_reference() && tag != variant_t::kString8 && tag != variant_t::kString16) {
      // "0x" alone is not taken as hexadecimal and then fails as a decimal at its "x". For "0x1F"
      // the digits start at 2 and give 1 * 16 + 15 = 31.
      const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
      const size_t first = hex ? 2 : 0;
      // 16 hexadecimal or 20 decimal digits are the most a 64-bit number can need. Leading zeros
      // count as digits, and an empty text is refused here.
      if (text.size() <= first || text.size() - first > (hex ? 16u : 20u)) return oru::eInvalidType;
      uint64_t number = 0;
      for (size_t i = first; i < text.size(); ++i) {
        const char c = text[i];
        const int d = win32::text::HexDigitValue(c);
        if (d < 0 || (!hex && d > 9)) return oru::eInvalidType;
        const auto digit = static_cast<uint32_t>(d);
        const uint64_t base = hex ? 16 : 10;
        // Tests for overflow before multiplying. With 1844674407370955161 read so far, a final 5
        // gives exactly UINT64_MAX and passes; for a final 6 the bound falls to
        // 1844674407370955160 and the text is refused.
        if (number > (UINT64_MAX - digit) / base) return oru::eInvalidType;
        number = number * base + digit;
      }
      return registry_values::Assign(variant_t(number), value);
    }
    oru::blob_t blob;
    if (!plain_text && BlobOf(text, &blob)) return registry_values::Assign(variant_t(std::move(blob)), value);
    return registry_values::Assign(variant_t(oru::text::MultiByteToUtf16(text)), value);
  }

  // Both pointers are fixed for the node's life, so methods may follow m_document to the lock
  // before holding it.
  const std::shared_ptr<XmlDocument> m_document;
  const std::shared_ptr<XmlElement> m_element;
};

bool DeclaresInternalEntity(xmlDoc* doc) {
  bool found = false;
  for (xmlDtd* dtd : {doc->intSubset, doc->extSubset}) {
    if (dtd == nullptr || dtd->entities == nullptr) continue;
    // The callback must be a plain function pointer and cannot capture, so the flag travels
    // through the data argument.
    xmlHashScan(
        static_cast<xmlHashTablePtr>(dtd->entities),
        [](void* payload, void* data, const xmlChar*) {
          if (static_cast<xmlEntity*>(payload)->etype == XML_INTERNAL_GENERAL_ENTITY) *static_cast<bool*>(data) = true;
        },
        &found);
  }
  return found;
}

}  // namespace

oru::result_t OpenXmlDocument(oru::IIO* io, oru::IStorage** root, const oru::xml::XmlLimits& limits) {
  return Guarded([&] {
    if (io == nullptr || root == nullptr) return oru::eInvalidArgument;
    *root = nullptr;
    std::string text;
    if (const result_t rc = ReadAll(io, &text); rc < 0) return rc;
    // The limits are applied to the raw text before libxml2 sees it. The size test after them is
    // needed because the parser takes the length as an int.
    if (!oru::xml::WithinLimits(text, limits, nullptr)) return oru::eNotSupported;
    if (text.size() > static_cast<size_t>(INT_MAX)) return oru::eInvalidArgument;
    InitParser();
    const std::unique_ptr<xmlParserCtxt, ContextFree> context(xmlNewParserCtxt());
    if (!context) return oru::eOutOfMemory;
    // No network, no external subset, no entity expansion: the document's
    // own text is all that is read.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    const std::unique_ptr<xmlDoc, DocFree> doc(
        xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
    if (!doc || context->wellFormed == 0) return oru::eInvalidArgument;
    // libxml2 replaces internal entities in attribute values whatever the
    // options: a document declaring one is refused, so that no entity stands
    // for other text.
    if (DeclaresInternalEntity(doc.get())) return oru::eInvalidArgument;
    const xmlNode* top = xmlDocGetRootElement(doc.get());
    if (top == nullptr) return oru::eInvalidArgument;
    auto document = std::make_shared<XmlDocument>();
    // The stream is kept with the document, since Flush writes back to the one that was read.
    document->io = oru::objptr_t<oru::IIO>::share(io);
    document->root = Convert(doc.get(), top, text);
    *root = XmlNode::Create(document, document->root).detach();
    return oru::sOk;
  });
}

// Starts a document with an empty root. The stream is not touched here, and nothing reaches it
// before the first Flush; it may be null, unlike in OpenXmlDocument, and Flush then succeeds
// without writing.
oru::result_t NewXmlDocument(oru::IIO* io, std::string_view root_name, oru::IStorage** root) {
  return Guarded([&] {
    if (root == nullptr || !IsXmlName(root_name)) return oru::eInvalidArgument;
    *root = nullptr;
    InitParser();
    auto document = std::make_shared<XmlDocument>();
    if (io != nullptr) document->io = oru::objptr_t<oru::IIO>::share(io);
    document->root = std::make_shared<XmlElement>();
    document->root->name = std::string(root_name);
    *root = XmlNode::Create(document, document->root).detach();
    return oru::sOk;
  });
}

oru::objptr_t<XmlStorageFactory> XmlStorageFactory::Create() {
  return oru::objptr_t<XmlStorageFactory>(new XmlStorageFactory());
}

oru::result_t XmlStorageFactory::CreateNewStorage(oru::IIO* io, const oru::string8_t& root_name,
                                                  oru::IStorage** storage) {
  return NewXmlDocument(io, root_name.view(), storage);
}

// The number passed by the caller is not used, and the default limits apply.
oru::result_t XmlStorageFactory::OpenStorage(oru::IIO* io, uint32_t, oru::IStorage** storage) {
  return OpenXmlDocument(io, storage);
}

}  // namespace oru_host
