/*
 * Reads the operator's limits from the registry into a ServiceLimits that starts out with the
 * defaults. One table drives it: each row holds a value name, its default, its range and the
 * function that stores it, and ReadServiceLimits treats all rows alike. A new limit therefore
 * needs a field and a row, but no new reading code. Http then carries the download caps over to
 * the HTTP client's settings.
 */
#include "service_limits.h"

#include <cstring>

namespace ztr_app {
namespace {

// Half of what would overflow a signed 64-bit offset, so a cap can be converted to one without
// turning negative.
constexpr uint64_t kMaxBytes = uint64_t{1} << 62;  // what a file offset holds, with room
// 86,400,000, which fits a 32-bit DWORD.
constexpr uint64_t kDayMs = 24ull * 60 * 60 * 1000;

// For messages only: each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives
// two.
std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (const char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid.
const std::vector<ServiceLimitSetting>& ServiceLimitSettings() {
  static const std::vector<ServiceLimitSetting> settings = [] {
    // The defaults are taken from a fresh ServiceLimits, so the table and its messages cannot
    // drift from the struct.
    const ServiceLimits d;
    return std::vector<ServiceLimitSetting>{
        {u"DownloadMaxBytes", d.download_max_bytes, 1, kMaxBytes,
         [](ServiceLimits& l, uint64_t v) { l.download_max_bytes = v; }},
        {u"FaviconDownloadMaxBytes", d.favicon_download_max_bytes, 1, kMaxBytes,
         [](ServiceLimits& l, uint64_t v) { l.favicon_download_max_bytes = v; }},
        {u"ArchiveMaxBytes", d.content.archive_max_bytes, 1, kMaxBytes,
         [](ServiceLimits& l, uint64_t v) { l.content.archive_max_bytes = v; }},
        {u"ArchiveMaxRatio", d.content.archive_max_ratio, 1, 1'000'000,
         [](ServiceLimits& l, uint64_t v) { l.content.archive_max_ratio = v; }},
        {u"ArchiveRatioFloorBytes", d.content.archive_ratio_floor_bytes, 1, kMaxBytes,
         [](ServiceLimits& l, uint64_t v) { l.content.archive_ratio_floor_bytes = v; }},
        {u"ArchiveMaxEntries", d.content.archive_max_entries, 1, 0xFFFFFFFF,
         [](ServiceLimits& l, uint64_t v) { l.content.archive_max_entries = v; }},
        // The document is read whole into memory.
        {u"XmlMaxBytes", d.content.xml_max_bytes, 1, uint64_t{1} << 31,
         [](ServiceLimits& l, uint64_t v) { l.content.xml_max_bytes = v; }},
        {u"XmlMaxAttributes", d.content.xml_max_attributes, 1, 0xFFFFFFFE,
         [](ServiceLimits& l, uint64_t v) { l.content.xml_max_attributes = static_cast<uint32_t>(v); }},
        // Each thread, connection and call in flight is memory and a file
        // descriptor; the time-out is no time-out past a day.
        {u"UiServingThreads", d.ui.serving_threads, 1, 1024,
         [](ServiceLimits& l, uint64_t v) { l.ui.serving_threads = static_cast<size_t>(v); }},
        {u"UiCallsInFlight", d.ui.calls_in_flight, 1, 1024,
         [](ServiceLimits& l, uint64_t v) { l.ui.calls_in_flight = static_cast<size_t>(v); }},
        {u"UiConnections", d.ui.connections, 1, 65536,
         [](ServiceLimits& l, uint64_t v) { l.ui.connections = static_cast<size_t>(v); }},
        {u"UiFrameTimeoutMs", d.ui.frame_timeout_ms, 1, kDayMs,
         [](ServiceLimits& l, uint64_t v) { l.ui.frame_timeout_ms = static_cast<win32::DWORD>(v); }},
        {u"UiCallTimeoutMs", d.ui.call_timeout_ms, 1, kDayMs,
         [](ServiceLimits& l, uint64_t v) { l.ui.call_timeout_ms = static_cast<win32::DWORD>(v); }},
    };
  }();
  return settings;
}

// Each value stands alone: a refused one does not keep the others from being taken. Lines are
// appended, so what the lists already hold stays.
ServiceLimits ReadServiceLimits(win32::RegistryStore& store, std::vector<std::string>* refused,
                                std::vector<std::string>* taken) {
  ServiceLimits limits;
  const std::vector<ServiceLimitSetting>& settings = ServiceLimitSettings();
  const std::string where = " in HKEY_LOCAL_MACHINE\\" + Narrow(kServiceLimitsKey);
  for (const ServiceLimitSetting& setting : settings) {
    const std::string name = Narrow(setting.name);
    // Only adds the line; the `continue` after each call is what keeps the default.
    auto refuse = [&](const std::string& why) {
      if (refused != nullptr) {
        refused->push_back(name + where + ": " + why + "; keeping the default " +
                           std::to_string(setting.default_value));
      }
    };
    win32::DWORD type = 0;
    std::vector<win32::BYTE> data;
    const win32::LSTATUS found = store.QueryValue(win32::HKEY_LOCAL_MACHINE, kServiceLimitsKey, setting.name, &type,
                                                  &data);
    // An absent value is the ordinary case and passes without a line.
    if (found == win32::kRegErrorFileNotFound) continue;
    if (found != 0) {
      refuse("cannot be read (error " + std::to_string(found) + ")");
      continue;
    }
    uint64_t value = 0;
    // Type and size must agree: a REG_DWORD with 8 bytes is refused, not cut short.
    if (type == win32::REG_DWORD && data.size() == 4) {
      uint32_t word = 0;
      // Copied into a 32-bit word first and then widened; four bytes put straight into `value`
      // would give the right number only on a little-endian machine.
      std::memcpy(&word, data.data(), 4);
      value = word;
    } else if (type == win32::REG_QWORD && data.size() == 8) {
      std::memcpy(&value, data.data(), 8);
    } else {
      refuse("not a REG_DWORD or REG_QWORD number (type " + std::to_string(type) + ", " +
             std::to_string(data.size()) + " bytes)");
      continue;
    }
    if (value < setting.least) {
      refuse(std::to_string(value) + " is below " + std::to_string(setting.least));
      continue;
    }
    // Both ends of the range are allowed: UiConnections takes 65536 and refuses 65537.
    if (value > setting.most) {
      refuse(std::to_string(value) + " is above " + std::to_string(setting.most));
      continue;
    }
    // The range check has to come first, because some store functions narrow the value:
    // XmlMaxAttributes ends at 0xFFFFFFFE, so its cast to 32 bits loses nothing.
    setting.store(limits, value);
    // A value set to the default is stored too, but not listed.
    if (taken != nullptr && value != setting.default_value) {
      taken->push_back(name + where + ": " + std::to_string(value) + " (default " +
                       std::to_string(setting.default_value) + ")");
    }
  }
  return limits;
}

oru_host::HttpClientSettings ServiceLimits::Http() const {
  oru_host::HttpClientSettings settings;
  settings.body_limit = download_max_bytes;
  // Replaces just this kind's entry; limits the client's defaults hold for other kinds remain.
  settings.body_limits_by_kind[kFaviconClientKind] = favicon_download_max_bytes;
  return settings;
}

}  // namespace ztr_app
