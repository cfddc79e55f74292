#include "product_update/setup_messages.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "product_update/named_pipe_server.h"

namespace bl::product_update {
namespace {

void AppendU32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t U32At(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

uint32_t ReadU32(MessageReader& reader) {
  uint8_t bytes[4];
  reader.ReadBytes(bytes, sizeof bytes);
  return U32At(bytes);
}

template <size_t N>
std::string_view NameIn(const std::array<std::string_view, N>& names, uint32_t value, std::string_view fallback) {
  return value < N && !names[value].empty() ? names[value] : fallback;
}

}  // namespace

uint32_t MessageReader::PeekId() const {
  if (m_body.size() < 4) throw std::runtime_error("message too small");
  return U32At(m_body.data());
}

void MessageReader::ReadBytes(void* out, size_t count) {
  if (count > m_body.size() - m_cursor) throw std::runtime_error("no more data");
  if (count != 0) std::memcpy(out, m_body.data() + m_cursor, count);
  m_cursor += count;
}

namespace detail {

void FieldWriter::operator()(uint32_t value) { AppendU32(m_bytes, value); }

void FieldWriter::operator()(const std::u16string& text) {
  AppendU32(m_bytes, static_cast<uint32_t>(text.size()));
  for (char16_t unit : text) {
    m_bytes.push_back(static_cast<uint8_t>(unit));
    m_bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
}

void FieldWriter::operator()(const std::string& text) {
  AppendU32(m_bytes, static_cast<uint32_t>(text.size()));
  m_bytes.insert(m_bytes.end(), text.begin(), text.end());
}

bool FieldReader::Stopped() {
  if (!m_stopped && m_reader.AtEnd()) m_stopped = true;
  return m_stopped;
}

void FieldReader::operator()(uint32_t& value) {
  if (!Stopped()) value = ReadU32(m_reader);
}

void FieldReader::operator()(bool& value) {
  if (Stopped()) return;
  uint8_t byte = 0;
  m_reader.ReadBytes(&byte, 1);
  value = byte != 0;
}

void FieldReader::operator()(std::u16string& text) {
  if (Stopped()) return;
  const uint32_t count = ReadU32(m_reader);
  // The count is checked against the bytes left before anything is allocated.
  std::vector<uint8_t> bytes;
  const size_t remaining = m_reader.body().size();
  if (static_cast<uint64_t>(count) * 2 > remaining) throw std::runtime_error("no more data");
  bytes.resize(static_cast<size_t>(count) * 2);
  m_reader.ReadBytes(bytes.data(), bytes.size());
  std::u16string result(count, u'\0');
  for (uint32_t i = 0; i < count; ++i) {
    result[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  text = std::move(result);
}

void FieldReader::operator()(std::string& text) {
  if (Stopped()) return;
  const uint32_t count = ReadU32(m_reader);
  if (count > m_reader.body().size()) throw std::runtime_error("no more data");
  std::string result(count, '\0');
  m_reader.ReadBytes(result.data(), count);
  text = std::move(result);
}

uint32_t ReadId(MessageReader& reader) { return ReadU32(reader); }

void ThrowInvalidId() { throw std::runtime_error("invalid IID"); }

}  // namespace detail

std::string_view SetupMessageName(uint32_t id) {
  static constexpr std::array<std::string_view, 25> kNames = {
      "",                     "DownloadDistrItem", "Exit",          "DownloadFileProgress", "ItemDownloaded",
      "VersionInfo",          "SetProxyParams",    "SetOtherParams", "AgreementFile",       "SetInstallParams",
      "ProtectFolder",        "ProtectKey",        "InstallationStarted", "InstallationFinished",
      "InstallationLogs",     "MSIPipeParams",     "ProtectFile",   "ProtectKeyValue",      "ProtectExecutable",
      "ProtectComponent",     "ExcludeFile",       "ExcludeKey",    "ExcludeKeyValue",      "MSIAuthToken",
      "ProtectedResourceGroup"};
  return NameIn(kNames, id, "");
}

std::string_view RegistryHiveName(uint32_t value) {
  static constexpr std::array<std::string_view, 4> kNames = {"", "HKLM", "AnyUser", "AnyControlSet"};
  return NameIn(kNames, value, "Undefined");
}

std::string_view GroupActionName(uint32_t value) {
  static constexpr std::array<std::string_view, 5> kNames = {"Undefined", "Start", "End", "Clear", "Acknowledge"};
  return NameIn(kNames, value, "Undefined");
}

std::string_view ProtectionTypeName(uint32_t value) {
  static constexpr std::array<std::string_view, 5> kNames = {"Undefined", "Off", "Full", "AllowUIAccess",
                                                             "Installer"};
  return NameIn(kNames, value, "Undefined");
}

std::string_view InvisibilityTypeName(uint32_t value) {
  static constexpr std::array<std::string_view, 5> kNames = {"Undefined", "Off", "On", "SystemOnly", "DumpWriter"};
  return NameIn(kNames, value, "Undefined");
}

std::string_view ComponentIdName(uint32_t value) {
  static constexpr std::array<std::string_view, 19> kNames = {
      "Undefined",          "SystemInterceptors",  "FileFormatRecognizer",
      "DiskInterceptors",   "EarlyLaunchAntimalwareControl", "KernelComponentLoader",
      "SecureHid",          "SecureMouse",         "SecureKeyboard",
      "KeyboardControl",    "DeviceControl",       "FileBackup",
      "FileEncryption",     "ContainerEncryption", "ConnectionInterceptors",
      "NetworkFirewall",    "PnpInterceptors",     "DiskEncryption",
      "EnhancedSecurity"};
  return NameIn(kNames, value, "Undefined");
}

void WriteMessage(NamedPipeServer& channel, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> length;
  AppendU32(length, static_cast<uint32_t>(body.size()));
  channel.Write(length.data(), length.size());
  channel.Write(body.data(), body.size());
}

MessageReader ReadMessage(NamedPipeServer& channel, uint32_t max_size) {
  uint8_t length_bytes[4];
  channel.ReadExactly(length_bytes, sizeof length_bytes);
  const uint32_t length = U32At(length_bytes);
  // Agreement texts travel here; a length beyond any real message is a broken
  // or hostile peer, refused before a buffer is made for it.
  if (length > max_size) throw std::runtime_error("message too large");
  std::vector<uint8_t> body(length);
  channel.ReadExactly(body.data(), body.size());
  return MessageReader(std::move(body));
}

}  // namespace bl::product_update
