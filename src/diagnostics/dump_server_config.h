// The dump-server configuration: which upload target a crash-dump archive
// goes to. The file names product lines (name, optional customization,
// optional version range), the kinds of report each accepts and weighted
// targets; the best product line for the product's version is taken and a
// target drawn at random by the weights.
//
// The document is parsed from memory by libxml2 without network access, DTD
// loading or entity substitution. Threading: one reader per caller; no
// shared state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/xml_limits.h"

namespace error_reporting {

// Five 16-bit parts compared from the first.
using FiveVersion = std::array<uint16_t, 5>;

struct VersionRange {
  FiveVersion from{};
  FiveVersion to{};
};

// "a.b.c.d.e": at most five parts, each read as atoi reads it (16 bits);
// missing parts are `fill`.
FiveVersion ParseFiveVersion(const std::string& text, uint16_t fill);
// The text split at "-": start, and end (the start again without "-").
// Null text: the whole range.
VersionRange ParseVersionRange(const char* text);
bool VersionLess(const FiveVersion& a, const FiveVersion& b) noexcept;
bool InRange(const VersionRange& range, const FiveVersion& version) noexcept;

// The first character of a hotfix text as the fifth version part: a letter
// counts from 0 ("a"), a digit its value, anything else 0.
uint16_t HotfixToNumber(char16_t c) noexcept;

enum class DumpServerReportType : int32_t { product = 1, bsod = 2, setup = 3 };

struct ProductIdentity {
  std::string name;
  FiveVersion version{};
  std::string customization;
};

// The pseudo-random sequence the draw uses: x = x * 214013 + 2531011, bits 16
// to 30 of x (0 to 32767), seeded with the time in seconds before each pick.
class DrawGenerator {
 public:
  explicit DrawGenerator(uint32_t seed) noexcept : m_state(seed) {}
  int32_t Next() noexcept {
    m_state = m_state * 214013u + 2531011u;
    return static_cast<int32_t>((m_state >> 16) & 0x7FFF);
  }

 private:
  uint32_t m_state;
};

struct DumpServerTarget {
  std::string name;
  int32_t chance = 0;
  bool has_url = false;
  std::string url;
};

struct DumpServerProductLine {
  bool has_name = false;
  std::string name;
  bool has_customization = false;
  std::string customization;
  bool has_version = false;
  std::string version;
  VersionRange range;
  size_t index = 0;  // among the root's Product children
};

class DumpServerConfig {
 public:
  // 0, or 0x8000004C for a document that is missing, does not parse or is
  // past the limits (its size, the attributes of one element).
  oru::result_t LoadFromText(const std::string& text);
  void SetXmlLimits(const oru::xml::XmlLimits& limits) { m_xml_limits = limits; }
  // The file's bytes through LoadFromText; 0x8000004C when it cannot be read.
  oru::result_t LoadFromFile(const oru::string16_t& path);

  // Every matching Product line in document order; a line without a name
  // never matches.
  std::vector<DumpServerProductLine> FindProducts(const std::string& name, const std::string& customization,
                                                  const FiveVersion& version) const;
  // The targets of the first Report of `kind` under the line; false when the
  // line has no such Report.
  bool FindReportTargets(const DumpServerProductLine& line, DumpServerReportType kind,
                         std::vector<DumpServerTarget>& targets) const;

 private:
  struct Document;
  std::shared_ptr<Document> m_document;
  // Unset: those the process is configured with at each load.
  std::optional<oru::xml::XmlLimits> m_xml_limits;
};

// The lines that contain the version narrowed to the one(s) whose range
// starts closest below and ends closest above it; document order kept.
std::vector<DumpServerProductLine> NarrowToBestProduct(const FiveVersion& version,
                                                       std::vector<DumpServerProductLine> lines);

// The drawn target's URL (true), or no URL: no targets, no positive chance,
// a draw past every running sum, or a drawn target without url. Chances of 0
// or below never count and the sums are 64-bit.
bool PickUploadTarget(const std::vector<DumpServerTarget>& targets, uint32_t seed, std::string& url);

// 0 with a URL; 1 without one; 0x80000046 for an empty name; 0x8000004C for
// a configuration that did not load, no product line or no report.
oru::result_t ChooseUploadTarget(const DumpServerConfig& config, bool loaded, const ProductIdentity& identity,
                                 DumpServerReportType kind, uint32_t seed, std::string& url);

}  // namespace error_reporting
