// The in-product message statistics: the record texts (JSON) of shown,
// clicked and read messages, the cache that keeps them until its limit, and
// the handlers that take them: the plain one discards, the sender hands
// them to the host's in-product message component.
//
// Threading: the factory is immutable once made. The cache's lock guards
// everything in it and is held while its handler runs, so at most one
// handing over runs at a time, in the order the texts came.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"
#include "statistics/product_info_provider.h"

namespace statistics::ipm {

inline constexpr const char* kIpmStatDataFactorySource = "zad_platform/src/statistics/ipm_stat_data_factory";
inline constexpr const char* kIpmStatSenderSource = "zad_platform/src/statistics/ipm_stat_sender";
inline constexpr uint32_t kDefaultIpmCacheLimit = 100;
// While no component takes the texts the cache keeps at most this many.
inline constexpr size_t kMaxCachedIpmTexts = 1000;

// The lookup ids under which the host describes the records.
inline constexpr oru::types::serid_t kApplicationButtonLookupId = 0xDDF88713;
inline constexpr oru::types::serid_t kLicenseNotificationLookupId = 0xED85A311;
inline constexpr oru::types::serid_t kContentReadLookupId = 0x9D0C27A1;

// "Balloon" ... "MessageBox" for places 1 to 6, else empty.
const char* RegionName(uint32_t place) noexcept;

class IpmStatDataFactory {
 public:
  // Throws oru::CheckFailedException (line 20) without a provider, (line 21)
  // without a locator.
  IpmStatDataFactory(std::shared_ptr<ProductInfoProvider> provider, oru::IServiceLocator* locator);

  // Each throws oru::CheckResultFailedException (traced first) when the
  // host has no descriptor for the record.
  oru::string8_t LicenseNotificationShow(uint32_t place, const oru::string8_t& content_id) const;
  oru::string8_t LicenseNotificationClick(uint32_t place, const oru::string8_t& content_id,
                                          const oru::string8_t& action_button_id) const;
  oru::string8_t ApplicationButtonShow(const oru::string8_t& content_id, const oru::string8_t& action_button_id) const;
  oru::string8_t ApplicationButtonClick(const oru::string8_t& content_id, const oru::string8_t& action_button_id) const;
  oru::string8_t ContentRead(const oru::types::vector_t<oru::string8_t>& content_ids) const;

 private:
  template <class Record>
  oru::string8_t Format(const Record& record, oru::types::serid_t lookup, uint32_t line) const;

  std::shared_ptr<ProductInfoProvider> m_provider;
  oru::objptr_t<::IMetaInfoProvider> m_meta;
  oru::objptr_t<oru::IServiceLocator> m_locator;
};

class IpmStatHandler {
 public:
  virtual ~IpmStatHandler() = default;
  // Discards the texts ("Discard IPM statistics (default handler)" at 350).
  virtual void Send(const std::vector<oru::string8_t>& texts);
};

class IpmStatSender final : public IpmStatHandler {
 public:
  IpmStatSender(oru::IServiceLocator* locator, oru::ITracer* tracer);
  // Throws oru::CheckResultFailedException (line 24) when the locator has no
  // component; the component's failure is traced only. Each text goes
  // without its first and last character (its braces); a text of fewer
  // than two characters goes as an empty range.
  void Send(const std::vector<oru::string8_t>& texts) override;

 private:
  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
};

class IpmStatCache {
 public:
  IpmStatCache();

  // Keeps the text; at the limit hands every text over and empties. A
  // handler's exception leaves the texts in place and goes to the caller;
  // beyond kMaxCachedIpmTexts the oldest go (traced).
  void Add(oru::string8_t text);
  void Flush();
  void SetLimit(uint32_t limit);
  void SetHandler(std::unique_ptr<IpmStatHandler> handler);

  size_t Size() const;

 private:
  void HandOverLocked();

  mutable std::mutex m_lock;
  std::vector<oru::string8_t> m_texts;
  uint32_t m_limit = kDefaultIpmCacheLimit;
  std::unique_ptr<IpmStatHandler> m_handler;
};

}  // namespace statistics::ipm
