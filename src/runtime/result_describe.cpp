#include "runtime/result_describe.h"

#include "runtime/result.h"

namespace oru::detail {

namespace {

void WriteText(WideStringFormatter& formatter, ResultText text) {
  formatter.WriteMultiByte(text.data(), text.data() + text.size());
}

void WriteHex(WideStringFormatter& formatter, result_t code) {
  formatter.WriteWide(u"0x");
  formatter.Write(HexFormat(static_cast<uint32_t>(code)));
}

// Puts the caller's spec back however the description ends.
class SpecRestorer {
 public:
  explicit SpecRestorer(WideStringFormatter& formatter) noexcept
      : m_formatter(formatter), m_saved(formatter.spec()) {
    m_formatter.spec() = FormatSpec();
  }
  ~SpecRestorer() {
    m_saved.width = 0;
    m_formatter.spec() = m_saved;
  }
  SpecRestorer(const SpecRestorer&) = delete;
  SpecRestorer& operator=(const SpecRestorer&) = delete;

 private:
  WideStringFormatter& m_formatter;
  FormatSpec m_saved;
};

}  // namespace

void DescribeResult(WideStringFormatter& formatter, result_t code) {
  SpecRestorer restorer(formatter);
  formatter.WriteWide(Failed(code) ? u"failed" : u"succeeded");
  formatter.WriteWide(u", ");

  bool host_facility = false;
  const ResultText host_text = GetHostFacilityText(code, &host_facility);
  if (host_facility) {
    WriteText(formatter, host_text);
  } else {
    WriteHex(formatter, code);
    const ResultText text = GetResultText(code);
    if (!text.empty()) {
      formatter.WriteWide(u" (");
      WriteText(formatter, text);
      formatter.WriteWide(u")");
    }
  }

  formatter.WriteWide(u" (");
  WriteHex(formatter, code);
  formatter.WriteWide(u")");
}

}  // namespace oru::detail
