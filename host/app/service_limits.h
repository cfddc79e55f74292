// The caps and limits an operator may set for ztr-service, as REG_DWORD or
// REG_QWORD values of one registry key (kServiceLimitsKey below
// HKEY_LOCAL_MACHINE): how much a download, an archive or an XML document
// from outside may take, and what ui.sock serves at most. A value that is
// missing keeps its default; one of another type, 0 or out of its range is
// refused with a line that says why, and its default kept. Nothing is
// written: a default changed by a later version takes effect where the
// operator set nothing.
//
// Threading: call before the module runs, on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oru_host/network/http_client.h"
#include "win32/network/socket_transport.h"
#include "win32/registry/registry.h"
#include "win32/system/content_limits.h"

namespace ztr_app {

inline constexpr const char16_t* kServiceLimitsKey = u"Software\\MorvaneLab\\ZTR21.3\\host\\Limits";

// The kind of client the favicon service downloads with.
inline constexpr uint32_t kFaviconClientKind = 0xC21C60BF;

struct ServiceLimits {
  uint64_t download_max_bytes = oru_host::HttpClientSettings{}.body_limit;
  uint64_t favicon_download_max_bytes = oru_host::HttpClientSettings{}.body_limits_by_kind.at(kFaviconClientKind);
  win32::ContentLimits content;
  // A call to a user interface gives up after five minutes: longer than any
  // answer a user gives, short enough that a silent one cannot hold the
  // product's stop.
  win32::TransportLimits ui{.call_timeout_ms = 300'000};

  // The HTTP client's settings with these caps.
  oru_host::HttpClientSettings Http() const;
};

// One setting as the key holds it: its value name, its default, its range.
struct ServiceLimitSetting {
  const char16_t* name;
  uint64_t default_value;
  uint64_t least;
  uint64_t most;
  void (*store)(ServiceLimits& limits, uint64_t value);
};

// Every setting, in the order README lists them.
const std::vector<ServiceLimitSetting>& ServiceLimitSettings();

// What the key holds over the defaults; each value refused or unreadable
// adds one line to `refused` ("UiConnections in HKEY_LOCAL_MACHINE\...: 0 is
// below 1; keeping the default 64"), each value taken other than its
// default one to `taken` (when given).
ServiceLimits ReadServiceLimits(win32::RegistryStore& store, std::vector<std::string>* refused,
                                std::vector<std::string>* taken = nullptr);

}  // namespace ztr_app
