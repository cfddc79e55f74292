/*
 * Replaces the reader of updatable settings with one that loads csprmz.xms from a folder and
 * serves it as a storage tree. The scoped object installs OpenUpdatableSettingsDouble as the
 * factory and puts the previous one back at its end. A reader loads the text once, when
 * constructed, but parses it in GetSettingsStorage, so a missing or malformed file is reported
 * there as a result code. The count of opened readers is shared by the whole process.
 */
#include "doubles/updatable_settings_reader_double.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "doubles/storage_tree_double.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/variant.h"

namespace updates::test {
namespace {

std::atomic<int> g_opened{0};

// Keeps the low byte of each unit, so only ASCII text comes through unchanged.
std::string Narrow(const oru::string16_t& text) {
  std::string narrow;
  for (const char16_t c : text) narrow.push_back(static_cast<char>(c));
  return narrow;
}

// A small parser of elements and attributes; no entities, no text content.
class Parser {
 public:
  explicit Parser(std::string text) : m_text(std::move(text)) {}

  // The document element into `root` (renamed after it).
  bool Parse(std::unique_ptr<oru::test::StorageTreeNode>& root) {
    // Only blanks, comments and "<?...?>" parts may surround the single document element; anything
    // left over fails the parse. On failure root may already hold a partly filled tree, so the
    // result must be checked first.
    SkipMisc();
    std::string name;
    if (!OpenTag(name)) return false;
    root = std::make_unique<oru::test::StorageTreeNode>(name);
    if (!Element(*root, name)) return false;
    SkipMisc();
    return m_at == m_text.size();
  }

 private:
  void SkipSpace() {
    while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at]))) ++m_at;
  }
  // Blanks, the prolog and comments.
  void SkipMisc() {
    for (;;) {
      SkipSpace();
      if (m_text.compare(m_at, 2, "<?") == 0) {
        const size_t end = m_text.find("?>", m_at);
        // An unclosed "<?" or comment swallows the rest of the text, and the caller then fails for
        // want of a tag.
        m_at = end == std::string::npos ? m_text.size() : end + 2;
      } else if (m_text.compare(m_at, 4, "<!--") == 0) {
        const size_t end = m_text.find("-->", m_at);
        m_at = end == std::string::npos ? m_text.size() : end + 3;
      } else {
        return;
      }
    }
  }
  // A colon ends the name, so the element "a:b" reads as "a" and then fails in Element.
  bool Name(std::string& name) {
    const size_t start = m_at;
    while (m_at < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '_' ||
                                    m_text[m_at] == '-' || m_text[m_at] == '.')) {
      ++m_at;
    }
    name = m_text.substr(start, m_at - start);
    return !name.empty();
  }
  bool OpenTag(std::string& name) {
    // A failure may leave the position moved on. Nothing backs up, so a false from here ends the
    // whole parse.
    if (m_at >= m_text.size() || m_text[m_at] != '<') return false;
    ++m_at;
    return Name(name);
  }
  // After the element's name: its attributes, then "/>" or its children up
  // to the closing tag.
  bool Element(oru::test::StorageTreeNode& node, const std::string& name) {
    // For <a x="5" y='b'/> this loop stores x as the number 5 and y as the text "b", then returns
    // at "/>".
    for (;;) {
      SkipSpace();
      if (m_text.compare(m_at, 2, "/>") == 0) {
        m_at += 2;
        return true;
      }
      if (m_at < m_text.size() && m_text[m_at] == '>') {
        ++m_at;
        break;
      }
      std::string attribute;
      if (!Name(attribute)) return false;
      SkipSpace();
      if (m_at >= m_text.size() || m_text[m_at] != '=') return false;
      ++m_at;
      SkipSpace();
      if (m_at >= m_text.size() || (m_text[m_at] != '"' && m_text[m_at] != '\'')) return false;
      const char quote = m_text[m_at++];
      // The value runs to the same kind of quote that opened it, so the other kind may stand
      // inside.
      const size_t end = m_text.find(quote, m_at);
      if (end == std::string::npos) return false;
      const std::string value = m_text.substr(m_at, end - m_at);
      m_at = end + 1;
      node.Put(attribute, Value(value));
    }
    for (;;) {
      SkipMisc();
      // Checked before OpenTag, which would refuse the slash. Text between elements, or the end of
      // the input, fails in OpenTag, so the loop cannot run on.
      if (m_text.compare(m_at, 2, "</") == 0) {
        m_at += 2;
        std::string closing;
        if (!Name(closing) || closing != name) return false;
        SkipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != '>') return false;
        ++m_at;
        return true;
      }
      std::string child_name;
      if (!OpenTag(child_name)) return false;
      // Each element is a child of its own, also where names repeat.
      if (!Element(node.AddAnother(child_name), child_name)) return false;
    }
  }
  static oru::variant_t Value(const std::string& text) {
    // Digits alone become a 32-bit number if they fit: "4294967295" is a number, "4294967296"
    // stays text, and "007" becomes 7. The limit of 10 characters keeps stoull from overflowing.
    // An empty value or "-1" stays text.
    if (!text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos) {
      const unsigned long long number = std::stoull(text);
      if (number <= 0xFFFFFFFFull) return oru::variant_t(static_cast<uint32_t>(number));
    }
    return oru::variant_t(oru::string8_t(text.c_str()));
  }

  std::string m_text;
  size_t m_at = 0;
};

class ReaderDouble final : public IUpdatableSettingsReader {
 public:
  // A missing file does not fail the construction; m_found stays false and GetSettingsStorage
  // reports it. An empty file counts as found and fails later, in the parse.
  ReaderDouble(const oru::string16_t& folder, oru::ITracer* tracer)
      : m_path(Narrow(folder) + "/csprmz.xms"), m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)) {
    std::ifstream file(m_path, std::ios::binary);
    if (!file) {
      ORU_TRACE(m_tracer.get(), 500, << "File not found: " << m_path);
      return;
    }
    std::ostringstream text;
    text << file.rdbuf();
    m_text = text.str();
    m_found = true;
  }

  oru::result_t GetSettingsStorage(oru::IStorage** root) override {
    *root = nullptr;
    if (!m_found) {
      ORU_TRACE(m_tracer.get(), 300, << "No configuration to open");
      return oru::MakeResult(0x80000072);
    }
    // Parsed into a local first, so a failure leaves the tree of an earlier call in place.
    std::unique_ptr<oru::test::StorageTreeNode> parsed;
    if (!Parser(m_text).Parse(parsed)) {
      ORU_TRACE(m_tracer.get(), 300, << "Failed to parse config");
      return oru::MakeResult(0x8000004B);
    }
    // Each successful call replaces the tree, so a root handed out before is valid only until
    // then, or until the reader goes.
    m_root = std::move(parsed);
    // Counts the reference the caller receives.
    m_root->AddRef();
    *root = m_root.get();
    return oru::sOk;
  }

 private:
  std::string m_path;
  oru::objptr_t<oru::ITracer> m_tracer;
  std::string m_text;
  bool m_found = false;
  std::unique_ptr<oru::test::StorageTreeNode> m_root;  // owned here; Release never deletes it
};

}  // namespace

// The factory function that the scoped double installs. It returns a reader even when the folder
// has no file, and leaves the locator unused.
std::unique_ptr<IUpdatableSettingsReader> OpenUpdatableSettingsDouble(const oru::string16_t& folder,
                                                                      oru::ITracer* tracer, oru::IServiceLocator*) {
  ++g_opened;
  return std::make_unique<ReaderDouble>(folder, tracer);
}

// Installing returns the factory that was in place, kept for the destructor. Nested doubles must
// therefore end in reverse order, or a wrong factory is left installed.
ScopedUpdatableSettingsReaderDouble::ScopedUpdatableSettingsReaderDouble()
    : m_previous(SetUpdatableSettingsReaderFactory(&OpenUpdatableSettingsDouble)) {
  g_opened = 0;
}

ScopedUpdatableSettingsReaderDouble::~ScopedUpdatableSettingsReaderDouble() {
  SetUpdatableSettingsReaderFactory(m_previous);
}

// Counts from the construction of the latest scoped double; its destruction does not reset the
// number.
int ScopedUpdatableSettingsReaderDouble::Opened() { return g_opened.load(); }

}  // namespace updates::test
