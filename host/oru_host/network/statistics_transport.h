// The host's statistics transport: the send checker (0xF0605C1A) that lets a
// structure leave the machine only when an https endpoint is configured
// (value "StatisticsEndpoint" of the product's environment key; none by
// default) and the user's agreements permit the structure's id, and the
// transport it hands out, which posts the structure as JSON (by its
// descriptor) to endpoint + "/" + name. The peer and host are verified as
// every request of the host's HTTP client is. Names and results are traced,
// bodies never.
//
// Host objects, not counted in the module object count. Thread-safe: the
// endpoint is read at every check.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/public/statistics_transport.h"
#include "oru_host/framework/service_locator.h"
#include "platform_utils/public/http_client.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "statistics/public/statistics_permission.h"

namespace oru_host {

// Answered by a transport for a response outside 2xx.
inline constexpr oru::result_t kStatisticsHttpStatusFailed = static_cast<oru::result_t>(0x80072F78);

struct StatisticsTransportOptions {
  uint32_t connect_timeout_ms = 10'000;
  uint32_t total_timeout_ms = 30'000;
};

class StatisticsSendChecker final : public oru::UncountedObjectImpl<statistics::IStatisticsSendChecker> {
 public:
  // Environment, permission checker, HTTP client factory, meta-information
  // provider and tracer all come from `locator`, when they are asked for.
  static oru::objptr_t<StatisticsSendChecker> Create(oru::IServiceLocator* locator,
                                                     StatisticsTransportOptions options = {});

  oru::result_t NeedToSend(const char16_t* name, uint32_t length,
                           statistics::IStatisticsTransport** transport) override;

  // Tests: the answer for `name` from now on, whatever the endpoint and the
  // agreements say (0 still needs an endpoint to send to); none: the rule.
  void ScriptAnswer(const std::u16string& name, std::optional<oru::result_t> answer);

 private:
  StatisticsSendChecker(oru::IServiceLocator* locator, StatisticsTransportOptions options);
  ~StatisticsSendChecker() override = default;

  // The configured https endpoint, or nothing (traced when refused).
  std::optional<std::string> Endpoint(oru::ITracer* tracer);
  oru::result_t Permission(const char16_t* name, uint32_t length);

  // Borrowed: the locator holds the checker and outlives it.
  oru::IServiceLocator* const m_locator;
  const StatisticsTransportOptions m_options;
  std::mutex m_mutex;
  std::map<std::u16string, oru::result_t> m_scripted;
};

// The permission to send records of a type now (0xA791CE78): 0 for every
// type unless an answer was set for its text. The agreements and the
// endpoint are the send checker's to judge.
class StatisticsPermissionHost final : public oru::UncountedObjectImpl<statistics::IStatisticsPermission> {
 public:
  static oru::objptr_t<StatisticsPermissionHost> Create();

  oru::result_t IsSendAllowed(const char* type_text) override;
  // The answer for `type_text` from now on; none: 0 again.
  void SetAnswer(const std::string& type_text, std::optional<oru::result_t> answer);

 private:
  StatisticsPermissionHost() = default;
  ~StatisticsPermissionHost() override = default;

  std::mutex m_mutex;
  std::map<std::string, oru::result_t> m_answers;
};

// Registers the send checker (0xF0605C1A) and the permission (0xA791CE78).
oru::result_t RegisterStatisticsComponents(ServiceLocator& locator, StatisticsTransportOptions options = {});

}  // namespace oru_host
