#include "agreements/agreement_texts.h"

#include <cctype>
#include <string>

#include "platform_utils/path_helpers.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/files/files.h"

namespace agreements {

namespace {

constexpr std::string_view kReplacedCharacters = " ~\"@%&*^();,:<>|?!/\\{}+=.";
constexpr uint32_t kDirectoryAttribute = 0x10;
constexpr uint32_t kReparsePointAttribute = 0x400;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;
constexpr uint32_t kLastPart = 0xFFFFFFFF;

void AppendReplaced(std::string& name, std::string_view text) {
  for (const char c : text) name.push_back(kReplacedCharacters.find(c) == std::string_view::npos ? c : '_');
}

char16_t FoldAsciiUpper(char16_t c) noexcept { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAsciiUpper(a[i]) != FoldAsciiUpper(b[i])) return false;
  }
  return true;
}

bool IsDotEntry(std::u16string_view name) noexcept { return name == u"." || name == u".."; }

// A text that names one folder level, never one above.
bool IsSafeLocalization(std::u16string_view text) noexcept {
  if (text.find_first_of(u"\\/:") != std::u16string_view::npos) return false;
  return text.find(u"..") == std::u16string_view::npos;
}

bool IsBelow(const oru::string16_t& folder, const oru::string16_t& candidate) {
  ::win32::DWORD error = 0;
  std::u16string base = ::win32::ToFullPath(folder.c_str(), &error);
  if (base.empty()) return false;
  const std::u16string full = ::win32::ToFullPath(candidate.c_str(), &error);
  if (full.empty()) return false;
  if (base.back() != u'\\') base.push_back(u'\\');
  return full.size() > base.size() && full.compare(0, base.size(), base) == 0;
}

bool IsRegularFile(const oru::string16_t& path) noexcept {
  const uint32_t attributes = ::win32::GetFileAttributesW(path.c_str());
  return attributes != kInvalidAttributes && (attributes & kDirectoryAttribute) == 0;
}

// The product folder of the documents folder, or the documents folder.
oru::string16_t FindProductFolder(oru::ITracer* tracer, const oru::string16_t& documents_folder,
                                  const oru::string16_t& product_type) {
  oru::string16_t folder = documents_folder;
  ORU_TRACE(tracer, 700, << "Finding product in [" << folder << "]");
  oru::filesystem::FindState state;
  if (oru::filesystem::FindFirst(state, documents_folder) != oru::sOk) {
    ORU_TRACE(tracer, 300, << "Can't open directory [" << folder << "]");
    return folder;
  }
  for (;;) {
    const char16_t* name = state.GetFileName();
    const uint32_t attributes = state.data.dwFileAttributes;
    if ((attributes & kDirectoryAttribute) != 0 && (attributes & kReparsePointAttribute) == 0) {
      ORU_TRACE(tracer, 800, << "Found directory " << name);
      if (!IsDotEntry(name) && FolderServesProduct(tracer, name, product_type)) {
        ORU_TRACE(tracer, 700, << "Found " << name);
        oru::filesystem::PathAppend(folder, name);
        return folder;
      }
    } else {
      ORU_TRACE(tracer, 800, << "Found file " << name);
    }
    const oru::result_t next = oru::filesystem::FindNextFile(state);
    if (next == oru::sOk) continue;
    if (next != oru::sFalse) ORU_TRACE(tracer, 300, << "Can't iterate on directory, rc = " << oru::detail::HexValue32(next));
    return folder;
  }
}

}  // namespace

std::string AgreementFileName(std::string_view id, std::string_view version) {
  std::string name;
  if (!version.empty()) {
    AppendReplaced(name, version);
    name.push_back('_');
  }
  AppendReplaced(name, id);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  name += ".txt";
  return name;
}

bool FolderServesProduct(oru::ITracer* tracer, const char16_t* name, const oru::string16_t& product_type) {
  const std::u16string_view text(name);
  size_t start = 0;
  for (;;) {
    const size_t dash = text.find(u'-', start);
    const std::u16string_view part =
        text.substr(start, dash == std::u16string_view::npos ? std::u16string_view::npos : dash - start);
    const uint32_t position = dash == std::u16string_view::npos ? kLastPart : static_cast<uint32_t>(dash);
    ORU_TRACE(tracer, 800, << "Position: " << position << " Substring - " << oru::string16_t(part));
    if (EqualsIgnoringAsciiCase(part, product_type.view())) return true;
    if (dash == std::u16string_view::npos) return false;
    start = dash + 1;
  }
}

oru::result_t LookUpAgreementFile(oru::ITracer* tracer, const oru::string16_t& documents_folder,
                                  const oru::string16_t& localization, const oru::string8_t& id,
                                  const oru::string8_t& version, const oru::string16_t& product_type,
                                  oru::string16_t& path) {
  if (!IsSafeLocalization(localization.view())) {
    ORU_TRACE(tracer, 300, << "Refused localization [" << localization << "]");
    return oru::eInvalidArgument;
  }
  const oru::string16_t folder = FindProductFolder(tracer, documents_folder, product_type);
  const std::string file_name = AgreementFileName(id.view(), version.view());
  std::u16string_view language = localization.view();
  for (;;) {
    oru::string16_t candidate = folder;
    oru::filesystem::PathAppend(candidate, oru::string16_t(language).c_str());
    oru::filesystem::PathAppend(candidate, file_name.c_str());
    ORU_TRACE(tracer, 800, << "Try to find " << candidate);
    if (IsRegularFile(candidate) && IsBelow(documents_folder, candidate)) {
      path = candidate;
      ORU_TRACE(tracer, 700, << "Returns path to " << path);
      return oru::sOk;
    }
    const size_t dash = language.rfind(u'-');
    if (dash == std::u16string_view::npos) break;
    language = language.substr(0, dash);
  }
  ORU_TRACE(tracer, 300, << "Can't find file - " << file_name);
  return oru::eNotFound;
}

}  // namespace agreements
