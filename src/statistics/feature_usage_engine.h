// The send engine of feature usage statistics: one feature's stored event
// texts become one FeatureUsageStatistics structure (its JSON events
// document, the PPCS id and the application id) and leave through the
// statistics transport, whole, in chunks of bounded size, at start-up and
// once a day, as each feature's stored policy says.
//
// Threading: every store access and send runs under the engine lock, a
// recursive mutex because the passes call SendAll and SendByPartial while
// holding it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/persistence/feature_usage_storage.h"
#include "runtime/basic_string.h"
#include "runtime/interface_helpers.h"
#include "runtime/io.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "statistics/public/feature_usage.h"

namespace statistics::feature_usage {

inline constexpr const char* kFeatureUsageStructHelperSource = "feature_usage_struct_helper";
inline constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
inline constexpr oru::result_t kNoTransport = static_cast<oru::result_t>(0x8000006B);
inline constexpr uint32_t kDefaultPartialLimit = 32768;
// A feature's stored texts are kept below this; older ones give way.
inline constexpr uint32_t kMaxStoredBytes = 1024 * 1024;

// A feature name as the traces quote it: in double quotes.
inline std::string Quoted(const oru::string8_t& text) {
  std::string quoted(1, '"');
  quoted.append(text.data(), text.size());
  quoted += '"';
  return quoted;
}

// A read-only stream over a copy of one stored text.
class FeatureUsageStringReader final : public oru::LocatorObjectImpl<oru::IIO> {
 public:
  FeatureUsageStringReader(oru::IServiceLocator* locator, const oru::string8_t& text);

  oru::result_t Read(void* buffer, uint32_t count, uint32_t* read) override;
  oru::result_t Write(const void* buffer, uint32_t count, uint32_t* written) override;  // 0x80000042
  oru::result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override;
  oru::result_t Tell(uint64_t* position) override;
  oru::result_t GetSize(uint64_t* size) override;
  oru::result_t SetSize(uint64_t size) override;  // 0x80000042

 private:
  const oru::string8_t m_text;
  uint64_t m_position = 0;
};

// A context of one send: the locator and tracer of the engine.
class FeatureUsageRecordBuilder {
 public:
  FeatureUsageRecordBuilder(oru::IServiceLocator* locator, oru::ITracer* tracer) noexcept
      : m_locator(locator), m_tracer(tracer) {}

  // {"Context":{"0000":{…},…}} in stored order. A text that is no JSON is
  // traced and left out. Throws oru::CheckResultFailedException at a failed
  // step.
  oru::string8_t BuildEventsJson(const bl_storage::FeatureUsageStatisticsActions& actions);
  // "%PpcsID%" as a number; 0 for anything else.
  uint32_t GetPpcsId();
  // The custom build's application id; 0 when it cannot be had. Throws
  // without the custom build information provider.
  uint32_t GetAppId();
  FeatureUsageStatistics Build(const bl_storage::FeatureUsageStatisticsActions& actions);

  oru::IServiceLocator* locator() const noexcept { return m_locator; }

 private:
  oru::IServiceLocator* m_locator;
  oru::ITracer* m_tracer;
};

class FeatureUsageSender {
 public:
  // The store is held. Traces go to the locator's tracer.
  FeatureUsageSender(oru::IServiceLocator* locator, IFeatureUsageStorage* store);

  // "Enable" / "Disable" under the engine lock.
  void SetReady(bool ready);

  // 0x80000063 before start-up; 1 for a feature with nothing stored; the
  // send's failure with the data kept; else 0 and the feature removed.
  oru::result_t SendAll(const oru::string8_t& name);
  // Sends full chunks of `limit` bytes while as much is stored; *size the
  // stored length left (untouched before start-up).
  void SendByPartial(const oru::string8_t& name, uint32_t limit, uint32_t* size);
  void ResendOldData();
  void SendByTimeout();
  // 0 written, 1 not written.
  oru::result_t AddAction(const oru::string8_t& name, const oru::string8_t& text);

  std::recursive_mutex& lock() noexcept { return m_lock; }
  IFeatureUsageStorage* store() const noexcept { return m_store.get(); }

 private:
  struct Policy {
    bool has_settings = false;
    bool skip_by_startup = false;
    bool by_partial = false;
    uint32_t partial_limit = kDefaultPartialLimit;
    bool by_timeout = false;
  };
  Policy ReadPolicy(const oru::string8_t& name);
  oru::result_t SendActions(const bl_storage::FeatureUsageStatisticsActions& actions);
  oru::result_t SendRecord(const FeatureUsageStatistics& record);
  // Removes the feature after a complete send; `who` names the pass.
  void RemoveSent(const oru::string8_t& name, const char* who);
  void Trace(uint32_t level, const std::string& text);

  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<IFeatureUsageStorage> m_store;
  bool m_ready = false;
  std::recursive_mutex m_lock;
};

}  // namespace statistics::feature_usage
