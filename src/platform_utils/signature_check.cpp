#include "platform_utils/signature_check.h"

#include <optional>
#include <vector>

#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/system/hex_text.h"

namespace platform_utils {
namespace {

class ReadOnlyFile final : public oru::ObjectImpl<oru::IIO, oru::INativeFile> {
 public:
  explicit ReadOnlyFile(::win32::HANDLE handle) noexcept : m_handle(handle) {}

  oru::result_t Read(void* buffer, uint32_t size, uint32_t* read) override {
    if (read == nullptr) return oru::eInvalidArgument;
    ::win32::DWORD done = 0;
    if (!::win32::ReadFile(m_handle, buffer, size, &done, nullptr)) return oru::windows::ResultFromLastError();
    *read = done;
    return oru::sOk;
  }
  oru::result_t Write(const void*, uint32_t, uint32_t*) override { return oru::eAccessDenied; }
  oru::result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override {
    int64_t moved = 0;
    if (!::win32::SetFilePointerEx(m_handle, offset, &moved, origin)) return oru::windows::ResultFromLastError();
    if (position != nullptr) *position = static_cast<uint64_t>(moved);
    return oru::sOk;
  }
  oru::result_t Tell(uint64_t* position) override {
    if (position == nullptr) return oru::eInvalidArgument;
    return Seek(kCurrent, 0, position);
  }
  oru::result_t GetSize(uint64_t* size) override {
    if (size == nullptr) return oru::eInvalidArgument;
    int64_t bytes = 0;
    if (!::win32::GetFileSizeEx(m_handle, &bytes)) return oru::windows::ResultFromLastError();
    *size = static_cast<uint64_t>(bytes);
    return oru::sOk;
  }
  oru::result_t SetSize(uint64_t) override { return oru::eAccessDenied; }

  oru::result_t GetNativeHandle(::win32::HANDLE* handle) override {
    if (handle == nullptr) return oru::eInvalidArgument;
    *handle = m_handle;
    return oru::sOk;
  }

 private:
  ~ReadOnlyFile() override { ::win32::CloseHandle(m_handle); }

  const ::win32::HANDLE m_handle;
};

bool IsBlank(char16_t c) { return c == u' '; }

int HexDigit(char16_t c) { return ::win32::text::HexDigitValue(c); }

struct Attribute {
  std::u16string type;
  std::u16string value;
};

// Splits a distinguished name in the verifier's form (RFC 2253: attributes
// joined by "," or "+", values escaped with "\" or quoted) into its
// attributes; nothing for a text that does not parse.
std::optional<std::vector<Attribute>> ParseDistinguishedName(std::u16string_view text) {
  std::vector<Attribute> attributes;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && IsBlank(text[i])) ++i;
  };
  skip_blanks();
  if (i == text.size()) return attributes;
  while (true) {
    Attribute a;
    skip_blanks();
    while (i < text.size() && text[i] != u'=' && text[i] != u',' && text[i] != u'+' && text[i] != u';') {
      a.type.push_back(text[i++]);
    }
    while (!a.type.empty() && IsBlank(a.type.back())) a.type.pop_back();
    if (i == text.size() || text[i] != u'=' || a.type.empty()) return std::nullopt;
    ++i;
    skip_blanks();
    if (i < text.size() && text[i] == u'"') {
      for (++i;; ++i) {
        if (i == text.size()) return std::nullopt;
        if (text[i] == u'"') break;
        if (text[i] == u'\\') {
          if (++i == text.size()) return std::nullopt;
        }
        a.value.push_back(text[i]);
      }
      ++i;
      skip_blanks();
    } else {
      size_t significant = 0;  // the value's length up to its last escaped or non-blank character
      while (i < text.size() && text[i] != u',' && text[i] != u'+' && text[i] != u';') {
        if (text[i] == u'\\') {
          if (i + 1 == text.size()) return std::nullopt;
          const int high = HexDigit(text[i + 1]);
          const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
          if (high >= 0 && low >= 0) {
            a.value.push_back(static_cast<char16_t>(high * 16 + low));
            i += 3;
          } else {
            a.value.push_back(text[i + 1]);
            i += 2;
          }
          significant = a.value.size();
        } else {
          a.value.push_back(text[i]);
          if (!IsBlank(text[i])) significant = a.value.size();
          ++i;
        }
      }
      a.value.resize(significant);
    }
    attributes.push_back(std::move(a));
    if (i == text.size()) return attributes;
    if (text[i] != u',' && text[i] != u'+' && text[i] != u';') return std::nullopt;
    ++i;
  }
}

bool IsOrganisationType(const std::u16string& type) {
  return type == u"O" || type == u"o" || type == u"2.5.4.10";
}

}  // namespace

oru::result_t OpenReadOnlyFile(const char16_t* path, oru::IIO** file) noexcept {
  if (path == nullptr || file == nullptr) return oru::eInvalidArgument;
  const ::win32::HANDLE handle = ::win32::CreateFileW(path, ::win32::GENERIC_READ, ::win32::FILE_SHARE_READ, nullptr,
                                                      ::win32::OPEN_EXISTING, ::win32::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == ::win32::INVALID_HANDLE_VALUE) return oru::windows::ResultFromLastError();
  ReadOnlyFile* object = new (std::nothrow) ReadOnlyFile(handle);
  if (object == nullptr) {
    ::win32::CloseHandle(handle);
    return oru::eOutOfMemory;
  }
  *file = object;
  return oru::sOk;
}

bool IsMakerSignatureSubject(std::u16string_view subject) noexcept {
  try {
    const auto attributes = ParseDistinguishedName(subject);
    if (!attributes) return false;
    for (const Attribute& a : *attributes) {
      if (IsOrganisationType(a.type) && (a.value == kMakerCompanyName || a.value == kMakerLegalName)) return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}

bool VerifyFileSignature(const char16_t* path, uint32_t length, ISignatureVerifier* verifier) noexcept {
  try {
    const auto hold_verifier = oru::objptr_t<ISignatureVerifier>::share(verifier);
    const oru::string16_t file_path(path, length);
    oru::ITracer* tracer = oru::detail::GetModuleTracerHolder().get();
    oru::objptr_t<oru::IIO> file;
    const oru::result_t opened = OpenReadOnlyFile(file_path.c_str(), file.put());
    if (opened < 0) {
      ORU_TRACE(tracer, 500, << "Failed to create IO from file " << file_path << ",  result "
                             << oru::detail::HexValue32(opened));
      return false;
    }
    if (verifier == nullptr) return false;
    SignatureInfo signer;
    SignatureInfo countersigner;
    const oru::result_t verified = verifier->VerifyFile(file.get(), &signer, &countersigner);
    if (verified != 0) {
      ORU_TRACE(tracer, 700, << "File signature verify failed. File: " << file_path << ", result: "
                             << oru::detail::HexValue32(verified));
      return false;
    }
    ORU_TRACE(tracer, 700, << "Signature subject: " << signer.subject << ". Signature issuer: " << signer.issuer);
    return IsMakerSignatureSubject(signer.subject.view());
  } catch (...) {
    return false;
  }
}

}  // namespace platform_utils
