/*
 * Loads an XML document and answers which upload URL a report should use. A load parses the text
 * into m_document, and the queries find nothing until one has succeeded. ChooseUploadTarget runs
 * the whole path: FindProducts collects matching lines, NarrowToBestProduct reduces them,
 * FindReportTargets reads the targets of the first one left, and PickUploadTarget draws by weight.
 * A line carries its position among the Product elements, which is how the later step finds the
 * same element again.
 */
#include "diagnostics/dump_server_config.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "runtime/xml_limits.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"

namespace error_reporting {

namespace {

constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);
constexpr oru::result_t kInvalidArgument = static_cast<oru::result_t>(0x80000046);

struct DocFree {
  void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};

// A null name accepts any element; text and comment nodes are refused either way.
bool IsElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         (name == nullptr || std::string(reinterpret_cast<const char*>(node->name)) == name);
}

// The attribute's text; false when it is absent.
bool Attribute(const xmlNode* node, const char* name, std::string& out) {
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    // Attributes with a namespace prefix are passed over, so "x:name" does not count as "name".
    if (a->ns != nullptr || std::string(reinterpret_cast<const char*>(a->name)) != name) continue;
    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 0);
    // An attribute that is present but empty gives an empty string and true, which callers tell
    // apart from an absent one. The string from libxml2 is a separate allocation and is freed
    // after the copy.
    out = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return true;
  }
  return false;
}

const char* ReportKeyword(DumpServerReportType kind) noexcept {
  switch (kind) {
    case DumpServerReportType::product:
      return "product";
    case DumpServerReportType::bsod:
      return "bsod";
    case DumpServerReportType::setup:
      return "setup";
  }
  return "";
}

// One narrowing step over the parts of the range start (or end): keeps the
// entries equal to the version part by part while any remain.
template <class Bound>
std::vector<DumpServerProductLine> MatchBounds(const FiveVersion& version, std::vector<DumpServerProductLine> lines,
                                               Bound bound) {
  // For version 21.3.10.0.0 and bounds starting 21.3, 21.0 and 20.0, the first part leaves two
  // lines and the second leaves one. A part that no line matches ends the narrowing with the lines
  // kept so far, so a list that is not empty never becomes empty.
  for (size_t k = 0; k < 5; ++k) {
    std::vector<DumpServerProductLine> kept;
    for (const auto& line : lines) {
      if (bound(line)[k] == version[k]) kept.push_back(line);
    }
    if (kept.empty()) break;
    lines = std::move(kept);
  }
  return lines;
}

}  // namespace

// Owns the parsed tree; root points into it and is valid as long as doc. Copies of a
// DumpServerConfig share one Document, which the queries only read.
struct DumpServerConfig::Document {
  std::unique_ptr<xmlDoc, DocFree> doc;
  const xmlNode* root = nullptr;
};

FiveVersion ParseFiveVersion(const std::string& text, uint16_t fill) {
  FiveVersion parts;
  // Parts the text does not reach keep this value: "21.3" with fill 0xFFFF gives
  // 21.3.65535.65535.65535. Empty text still sets the first part, to 0.
  parts.fill(fill);
  size_t start = 0;
  for (size_t k = 0; k < 5; ++k) {
    const size_t dot = text.find('.', start);
    const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    parts[k] = static_cast<uint16_t>(std::atoi(part.c_str()));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

VersionRange ParseVersionRange(const char* text) {
  VersionRange range;
  if (text == nullptr) {
    range.from.fill(0);
    range.to.fill(0xFFFF);
    return range;
  }
  const std::string all(text);
  const size_t dash = all.find('-');
  const std::string first = all.substr(0, dash);
  // Without a dash the same text serves as both ends, but with different fills: "21.3" runs from
  // 21.3.0.0.0 to 21.3.65535.65535.65535 and so covers every version under 21.3.
  std::string second = first;
  if (dash != std::string::npos) {
    // Text from a second dash on is ignored: "1-2-3" is read as 1 to 2.
    const size_t next = all.find('-', dash + 1);
    second = all.substr(dash + 1, next == std::string::npos ? std::string::npos : next - dash - 1);
  }
  range.from = ParseFiveVersion(first, 0);
  range.to = ParseFiveVersion(second, 0xFFFF);
  return range;
}

bool VersionLess(const FiveVersion& a, const FiveVersion& b) noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

bool InRange(const VersionRange& range, const FiveVersion& version) noexcept {
  // Both ends belong to the range.
  return !VersionLess(version, range.from) && !VersionLess(range.to, version);
}

uint16_t HotfixToNumber(char16_t c) noexcept {
  if (c >= u'a' && c <= u'z') return static_cast<uint16_t>(c - u'a');
  if (c >= u'A' && c <= u'Z') return static_cast<uint16_t>(c - u'A');
  if (c >= u'0' && c <= u'9') return static_cast<uint16_t>(c - u'0');
  return 0;
}

oru::result_t DumpServerConfig::LoadFromText(const std::string& text) {
  // Dropped before anything can fail, so a failed load leaves no document rather than the previous
  // one.
  m_document.reset();
  const oru::xml::XmlLimits limits = m_xml_limits ? *m_xml_limits : oru::xml::ConfiguredLimits();
  // Both checks come before the parser sees the text; the INT_MAX bound is there because
  // xmlReadMemory takes the size as an int.
  if (text.size() > static_cast<size_t>(INT_MAX) || !oru::xml::WithinLimits(text, limits, nullptr)) {
    return kNotFound;
  }
  xmlInitParser();
  // The document's own text is all that is read: no network, no DTD, no
  // entity substitution.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, DocFree> doc(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
  if (!doc) return kNotFound;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) return kNotFound;
  auto document = std::make_shared<Document>();
  document->doc = std::move(doc);
  document->root = root;
  // Set last, so m_document is either null or has a tree with a root element, which the queries
  // rely on.
  m_document = std::move(document);
  return 0;
}

oru::result_t DumpServerConfig::LoadFromFile(const oru::string16_t& path) {
  const ::win32::HANDLE file = ::win32::CreateFileW(path.c_str(), ::win32::GENERIC_READ, ::win32::FILE_SHARE_READ,
                                                    nullptr, ::win32::OPEN_EXISTING, 0, nullptr);
  if (file == ::win32::INVALID_HANDLE_VALUE) return kNotFound;
  std::string text;
  char buffer[4096];
  ::win32::DWORD read = 0;
  bool ok = true;
  // A successful read of 0 bytes is the end of the file; a failed read clears ok, and the partial
  // text is then discarded after the handle is closed.
  while ((ok = ::win32::ReadFile(file, buffer, sizeof buffer, &read, nullptr) != 0) && read > 0) {
    text.append(buffer, read);
  }
  ::win32::CloseHandle(file);
  if (!ok) return kNotFound;
  return LoadFromText(text);
}

std::vector<DumpServerProductLine> DumpServerConfig::FindProducts(const std::string& name,
                                                                  const std::string& customization,
                                                                  const FiveVersion& version) const {
  std::vector<DumpServerProductLine> found;
  if (!m_document) return found;
  size_t index = 0;
  for (const xmlNode* node = m_document->root->children; node != nullptr; node = node->next) {
    if (!IsElement(node, "Product")) continue;
    DumpServerProductLine line;
    // Counted for each Product element before any filter. FindReportTargets counts the same way,
    // so the two loops must change together.
    line.index = index++;
    line.has_name = Attribute(node, "name", line.name);
    line.has_customization = Attribute(node, "customization", line.customization);
    line.has_version = Attribute(node, "version", line.version);
    line.range = ParseVersionRange(line.has_version ? line.version.c_str() : nullptr);
    if (!line.has_name || line.name != name) continue;
    // A line without a customization fits any; one that has it must match exactly.
    if (line.has_customization && line.customization != customization) continue;
    if (!InRange(line.range, version)) continue;
    found.push_back(std::move(line));
  }
  return found;
}

bool DumpServerConfig::FindReportTargets(const DumpServerProductLine& line, DumpServerReportType kind,
                                         std::vector<DumpServerTarget>& targets) const {
  targets.clear();
  if (!m_document) return false;
  const xmlNode* product = nullptr;
  size_t index = 0;
  for (const xmlNode* node = m_document->root->children; node != nullptr; node = node->next) {
    if (!IsElement(node, "Product")) continue;
    if (index++ == line.index) {
      product = node;
      break;
    }
  }
  if (product == nullptr) return false;
  for (const xmlNode* report = product->children; report != nullptr; report = report->next) {
    std::string type;
    // The first Report of the wanted type decides: later ones are not merged in, and one without
    // targets still returns true with an empty list.
    if (!IsElement(report, "Report") || !Attribute(report, "type", type) || type != ReportKeyword(kind)) continue;
    for (const xmlNode* node = report->children; node != nullptr; node = node->next) {
      if (!IsElement(node, nullptr)) continue;
      DumpServerTarget target;
      target.name = reinterpret_cast<const char*>(node->name);
      std::string chance;
      // Without the attribute the chance stays 0, and PickUploadTarget passes the target over.
      if (Attribute(node, "chance", chance)) target.chance = std::atoi(chance.c_str());
      target.has_url = Attribute(node, "url", target.url);
      targets.push_back(std::move(target));
    }
    return true;
  }
  return false;
}

std::vector<DumpServerProductLine> NarrowToBestProduct(const FiveVersion& version,
                                                       std::vector<DumpServerProductLine> lines) {
  if (lines.empty()) return lines;
  // Starts are settled before ends, so a closer start wins over a closer end.
  lines = MatchBounds(version, std::move(lines), [](const DumpServerProductLine& l) { return l.range.from; });
  // Decides among starts that differ after the matched parts: for version 21.3.10, starts 21.3.5
  // and 21.3.8 both survive the matching, and 21.3.8 is taken. Reading front() is valid because
  // MatchBounds leaves at least one line.
  FiveVersion greatest = lines.front().range.from;
  for (const auto& line : lines) {
    if (VersionLess(greatest, line.range.from)) greatest = line.range.from;
  }
  std::erase_if(lines, [&](const DumpServerProductLine& l) { return l.range.from != greatest; });
  lines = MatchBounds(version, std::move(lines), [](const DumpServerProductLine& l) { return l.range.to; });
  // The mirror step for ends: of 21.3.12 and 21.3.20 the smaller, 21.3.12, is taken. Lines with
  // identical ranges all remain.
  FiveVersion least = lines.front().range.to;
  for (const auto& line : lines) {
    if (VersionLess(line.range.to, least)) least = line.range.to;
  }
  std::erase_if(lines, [&](const DumpServerProductLine& l) { return l.range.to != least; });
  return lines;
}

bool PickUploadTarget(const std::vector<DumpServerTarget>& targets, uint32_t seed, std::string& url) {
  url.clear();
  int64_t sum = 0;
  for (const auto& target : targets) {
    if (target.chance > 0) sum += target.chance;
  }
  // A Report without a positive chance has nothing to draw from.
  if (sum <= 0) return false;
  DrawGenerator generator(seed);
  // With chances 30, 0 and 70 the sum is 100. Seed 0 draws 38: the first running sum, 30, does not
  // exceed it, the second target is skipped, and 100 does, so the third is picked. The same seed
  // and targets give the same pick.
  const int64_t r = generator.Next() % sum;
  int64_t running = 0;
  for (const auto& target : targets) {
    if (target.chance <= 0) continue;
    running += target.chance;
    if (running > r) {
      // The draw is not repeated for a target without a URL; ChooseUploadTarget then returns 1.
      if (!target.has_url) return false;
      url = target.url;
      return true;
    }
  }
  return false;
}

oru::result_t ChooseUploadTarget(const DumpServerConfig& config, bool loaded, const ProductIdentity& identity,
                                 DumpServerReportType kind, uint32_t seed, std::string& url) {
  url.clear();
  // Tested before the loaded flag, so an empty name gives kInvalidArgument even when no
  // configuration was loaded.
  if (identity.name.empty()) return kInvalidArgument;
  if (!loaded) return kNotFound;
  auto lines = config.FindProducts(identity.name, identity.customization, identity.version);
  if (lines.empty()) return kNotFound;
  lines = NarrowToBestProduct(identity.version, std::move(lines));
  std::vector<DumpServerTarget> targets;
  // Only the first line left is tried, in document order among equals; if it lacks the report
  // kind, no other line is consulted.
  if (!config.FindReportTargets(lines.front(), kind, targets)) return kNotFound;
  return PickUploadTarget(targets, seed, url) ? 0 : 1;
}

}  // namespace error_reporting
