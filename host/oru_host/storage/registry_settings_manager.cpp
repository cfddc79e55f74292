/*
 * Saves the settings that the service manager holds to a JSON file and loads them back. Export
 * walks the manager's service list, serializes the settings of each service that has a default
 * configuration and writes the bytes as hex. Import reverses this and decodes all entries into a
 * vector before it passes the first one to the manager. Both fetch the manager from the locator on
 * each call, and they must agree on the format name, the version and the hex form, or an exported
 * file could not be imported.
 */
#include "oru_host/storage/registry_settings_manager.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "oru_host/framework/service_locator.h"
#include "runtime/boundary.h"
#include "runtime/serialize_helper.h"
#include "runtime/text_utils.h"
#include "runtime/win32_result.h"
#include "win32/files/file_replace.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"

namespace oru_host {

namespace {

constexpr const char* kFormat = "ztr-settings";
constexpr int kVersion = 1;
// GetServiceDefaultConfig's answer for a listed service that the export leaves out instead of
// failing.
constexpr oru::result_t kNoDefaults = static_cast<oru::result_t>(0xA6440007);

// Null both for a missing locator and for one that does not give the interface, so callers need a
// single check.
oru::objptr_t<IServiceManager> ServiceManagerOf(oru::IServiceLocator* locator) {
  oru::objptr_t<IServiceManager> manager;
  if (locator == nullptr || locator->GetInterface(IServiceManager::iid, 0, manager.put_void()) < 0) return nullptr;
  return manager;
}

// Two lower-case digits for each byte, high half first: 0x3F becomes "3f".
std::string Hex(const oru::blob_t& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// The digit's value from 0 to 15, or -1 for another character. Upper case is accepted too,
// although Hex writes lower case.
int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends to `bytes` and leaves there what it decoded before a bad digit, so the caller must drop
// the blob on false. Empty text is valid and adds nothing; "3f" gives (3 << 4) | 15 = 63.
bool FromHex(const std::string& text, oru::blob_t& bytes) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = Digit(text[i]);
    const int low = Digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    const auto byte = static_cast<uint8_t>((high << 4) | low);
    bytes.push_back(byte);
  }
  return true;
}

// The whole file, at most kSettingsFileLimit bytes.
oru::result_t ReadSettingsFile(const oru::string16_t& path, std::string& text) {
  const win32::HANDLE file = win32::CreateFileW(path.c_str(), win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                                win32::OPEN_EXISTING, 0, nullptr);
  if (file == win32::INVALID_HANDLE_VALUE) return oru::windows::ResultFromLastError();
  oru::result_t rc = oru::sOk;
  int64_t size = 0;
  if (!win32::GetFileSizeEx(file, &size)) {
    rc = oru::windows::ResultFromLastError();
  } else if (size < 0 || size > kSettingsFileLimit) {
    // The size is checked before the buffer grows, so an oversized file costs no memory; exactly
    // kSettingsFileLimit bytes still pass.
    rc = oru::eInvalidArgument;
  } else {
    text.resize(static_cast<size_t>(size));
    size_t at = 0;
    // ReadFile may deliver fewer bytes than asked for, so reading goes on until the buffer is full
    // or a read delivers none.
    while (at < text.size()) {
      win32::DWORD read = 0;
      if (!win32::ReadFile(file, text.data() + at, static_cast<win32::DWORD>(text.size() - at), &read, nullptr)) {
        rc = oru::windows::ResultFromLastError();
        break;
      }
      if (read == 0) break;
      at += read;
    }
    // Cuts off the unfilled tail when reading ended before the reported size.
    text.resize(at);
  }
  win32::CloseHandle(file);
  return rc;
}

// One decoded entry of the file, held back until the whole file has been accepted.
struct Entry {
  oru::string16_t name;
  ServiceDefaultConfig config;  // holds the settings read from the file
};

}  // namespace

oru::objptr_t<RegistrySettingsManager> RegistrySettingsManager::Create(oru::IServiceLocator* locator) {
  return oru::objptr_t<RegistrySettingsManager>(new RegistrySettingsManager(locator));
}

oru::result_t RegistrySettingsManager::ExportSettings(const oru::string16_t& path) {
  return oru::CallAtBoundary(nullptr, nullptr, [&]() -> oru::result_t {
    const oru::objptr_t<IServiceManager> manager = ServiceManagerOf(m_locator);
    if (!manager) return oru::eNoInterface;
    ServiceList services;
    if (const oru::result_t rc = manager->GetServiceList(0, &services); oru::Failed(rc)) return rc;
    const dnx_tools::SerializeHelper serializer(m_locator);
    nlohmann::json list = nlohmann::json::array();
    for (const ServiceListRecord& service : services) {
      ServiceDefaultConfig config;
      oru::result_t rc = manager->GetServiceDefaultConfig(service.serviceName.c_str(), &config);
      if (rc == kNoDefaults) continue;
      if (oru::Failed(rc)) return rc;
      // The default configuration serves as a typed holder: the current settings are read into it,
      // and its descriptor then tells the serializer their layout.
      rc = manager->GetServiceSettings(service.serviceName.c_str(), &config.settings);
      if (oru::Failed(rc)) return rc;
      const oru::blob_t bytes = serializer.Serialize(config.settings.value(), config.settings.descriptor());
      list.push_back({{"name", text_utils::Utf16ToUtf8(service.serviceName).c_str()}, {"value", Hex(bytes)}});
    }
    const std::string text = nlohmann::json{{"format", kFormat}, {"version", kVersion}, {"services", list}}.dump(2);
    // The whole text exists before the file is touched, so a service that fails above leaves an
    // existing file as it was.
    const win32::DWORD error = win32::ReplaceFileContentsW(path.c_str(), text.data(), text.size());
    return error == 0 ? oru::sOk : oru::windows::ResultFromWin32Error(error);
  });
}

oru::result_t RegistrySettingsManager::ImportSettings(const oru::string16_t& path) {
  return oru::CallAtBoundary(nullptr, nullptr, [&]() -> oru::result_t {
    const oru::objptr_t<IServiceManager> manager = ServiceManagerOf(m_locator);
    if (!manager) return oru::eNoInterface;
    std::string text;
    if (const oru::result_t rc = ReadSettingsFile(path, text); oru::Failed(rc)) return rc;
    // The last argument turns parse exceptions off; a syntax error gives a discarded value
    // instead, which is tested next.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    // The order of the tests matters: members are looked up only once the document is known to be
    // an object, and operator[] on a const object must not be given a missing key.
    if (document.is_discarded() || !document.is_object() || document.value("format", "") != kFormat ||
        !document.contains("version") || document["version"] != kVersion || !document.contains("services") ||
        !document["services"].is_array()) {
      return oru::eInvalidArgument;
    }
    // Everything is read before anything is set, so a bad entry changes nothing.
    const dnx_tools::SerializeHelper serializer(m_locator);
    std::vector<Entry> entries;
    for (const nlohmann::json& item : document["services"]) {
      if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("value") ||
          !item["value"].is_string()) {
        return oru::eInvalidArgument;
      }
      Entry entry;
      // A name that cannot be converted makes the file invalid, but running out of memory says
      // nothing about the file and is passed on.
      try {
        entry.name = text_utils::Utf8ToUtf16(oru::string8_t(item["name"].get<std::string>().c_str()));
      } catch (const std::bad_alloc&) {
        throw;
      } catch (...) {
        return oru::eInvalidArgument;
      }
      // An unknown name fails here. The default configuration also supplies the typed value that
      // the bytes are deserialized into, so one without a value is refused as well.
      if (oru::Failed(manager->GetServiceDefaultConfig(entry.name.c_str(), &entry.config)) ||
          entry.config.settings.value() == nullptr) {
        return oru::eInvalidArgument;
      }
      oru::blob_t bytes;
      if (!FromHex(item["value"].get<std::string>(), bytes)) return oru::eInvalidArgument;
      try {
        serializer.Deserialize(bytes, entry.config.settings.value(), entry.config.settings.descriptor());
      } catch (const std::bad_alloc&) {
        throw;
      } catch (...) {
        return oru::eInvalidArgument;
      }
      entries.push_back(std::move(entry));
    }
    // Entries are not checked for repeated names: a service listed twice is set twice, in file
    // order.
    for (const Entry& entry : entries) {
      if (const oru::result_t rc = manager->SetServiceSettings(entry.name.c_str(), &entry.config.settings);
          oru::Failed(rc)) {
        return rc;
      }
    }
    return oru::sOk;
  });
}

oru::result_t RegisterSettingsManager(ServiceLocator& locator) {
  oru::objptr_t<RegistrySettingsManager> manager;
  // Create allocates; its bad_alloc becomes a result code here, as this function reports failures
  // by code.
  try {
    manager = RegistrySettingsManager::Create(&locator);
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  return locator.Register(halcor_common::ISettingsManager::iid, manager.get());
}

}  // namespace oru_host
