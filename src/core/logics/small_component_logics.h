// Three small logics that connect other parts of the product:
// - ReportDbObjectsCacheFactory (0x05889948) makes objects caches over the
//   host's report database;
// - Agreements (0x4DCC803F) gives the product update the agreement text files
//   through the product update's own agreement files locator, and a fixed
//   list of language codes;
// - ProductUpdateNotificationsSubscriberStub (0xF640CF3C) subscribes, at the
//   delayed start-up, an inert sink to the product update's notifications.
//
// The objects cache and the agreement files locator belong to the
// diagnostics and to the product update; the logics make them through
// factories those subsystems set. Without one, the operation answers
// 0x80000043.
//
// Threading: any thread; the logics keep no state but their subscriptions.
#pragma once

#include <cstdint>
#include <optional>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/service_locator.h"
#include "runtime/vector.h"

// The report database's cache parameters, as far as this module reads them.
struct ReportDbCacheParameters {
  uint32_t kind;
  oru::string16_t name;
  bool flag1;
  bool flag2;
  // Each passed on to the report database when present.
  std::optional<uint32_t> limit1 = {};
  std::optional<uint32_t> limit2 = {};
  std::optional<uint64_t> limit3 = {};
};

// An objects cache the factory makes: byte keys and values, each entry with
// a time to live in 100-ns units.
struct IObjectsCache : oru::IObject {
  static constexpr oru::iid_t iid = 0xF8B24E30;

  struct Entry {
    oru::types::vector_t<uint8_t> key;
    oru::types::vector_t<uint8_t> value;
    int64_t timeToLive = 0;
  };

  virtual oru::result_t SetEntries(const Entry* first, const Entry* last) = 0;  // slot 3
  virtual oru::result_t Set(const uint8_t* key_begin, const uint8_t* key_end, const uint8_t* value_begin,
                            const uint8_t* value_end, const int64_t* time_to_live) = 0;  // slot 4
  // 0x8000004C when there is no live entry; an expired one answers 0 with
  // a remaining time of 0.
  virtual oru::result_t Get(const uint8_t* key_begin, const uint8_t* key_end, oru::types::vector_t<uint8_t>* value,
                            int64_t* remaining) = 0;                                      // slot 5
  virtual oru::result_t Delete(const uint8_t* key_begin, const uint8_t* key_end) = 0;  // slot 6
  virtual oru::result_t GetCount(uint64_t* count) = 0;                                  // slot 7

 protected:
  ~IObjectsCache() = default;
};

struct IReportDbObjectsCacheFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0xC5AE6605;

  // Not offered: 0x80000043.
  virtual oru::result_t Reserved3() = 0;  // slot 3
  // A new objects cache with one reference in *out (null on every failure).
  virtual oru::result_t CreateObjectsCache(const ReportDbCacheParameters* parameters, oru::IObject** out) = 0;  // slot 4

 protected:
  ~IReportDbObjectsCacheFactory() = default;
};

// Where the text of one agreement lies, as the product update collects it.
struct AgreementFileRecord {
  oru::string16_t localization;
  oru::string16_t path;
  oru::string16_t version;
  bool accepted = false;
  oru::string16_t reserved;
};
using AgreementFileList = oru::types::vector_t<AgreementFileRecord>;
using LanguageCodeList = oru::types::vector_t<oru::string16_t>;

struct IAgreementFilesLocator : oru::IObject {
  static constexpr oru::iid_t iid = 0x17AC95E8;

  // Each appends at most one record: the agreement "Eula", or "Dnx".
  virtual oru::result_t GetEulaAgreementFiles(AgreementFileList& files) = 0;          // slot 3
  virtual oru::result_t GetDnxAgreementFiles(AgreementFileList& files) = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;                                    // slot 5
  virtual oru::result_t GetLanguageCodes(LanguageCodeList& codes) = 0;     // slot 6

 protected:
  ~IAgreementFilesLocator() = default;
};

// The product update's notifications; their arguments are the product
// update's own.
struct IProductUpdateNotifications : oru::IObject {
  static constexpr oru::iid_t iid = 0x71B19362;

  virtual oru::result_t OnProductUpdateNotification(const void* notification) = 0;  // slot 3

 protected:
  ~IProductUpdateNotifications() = default;
};
using IProductUpdateNotificationsSubscription = product_platform::ISinkSubscription<0xAD0FCFF7>;

namespace bl_lib {

inline constexpr oru::clsid_t kReportDbObjectsCacheFactoryClassId = 0x05889948;
inline constexpr oru::clsid_t kAgreementsClassId = 0x4DCC803F;
inline constexpr oru::clsid_t kProductUpdateNotificationsSubscriberStubClassId = 0xF640CF3C;

// The one cache kind this factory does not make.
inline constexpr uint32_t kUnsupportedCacheKind = 1;

extern const LogicRegistration kReportDbObjectsCacheFactoryRegistration;
extern const LogicRegistration kAgreementsRegistration;
extern const LogicRegistration kProductUpdateNotificationsSubscriberStubRegistration;

// Makes the report database's objects cache: 0 and one reference in *out,
// or a failure; may throw (a failed initialisation check).
using ReportDbObjectsCacheMaker = oru::result_t (*)(oru::IServiceLocator* locator, IReportDb* report_db,
                                                    const ReportDbCacheParameters& parameters, oru::IObject** out);
void SetReportDbObjectsCacheMaker(ReportDbObjectsCacheMaker maker) noexcept;

// Makes the product update's agreement files locator with `locator`: 0 and
// one reference in *out, or a failure.
using AgreementFilesLocatorMaker = oru::result_t (*)(oru::IServiceLocator* locator, IAgreementFilesLocator** out);
void SetAgreementFilesLocatorMaker(AgreementFilesLocatorMaker maker) noexcept;

class ReportDbObjectsCacheFactory final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IReportDbObjectsCacheFactory>> {
 public:
  explicit ReportDbObjectsCacheFactory(product_platform::LogicContext* context)
      : LogicImpl(context, "ReportDbObjectsCacheFactory") {}

  void AcquireDependencies() override {}

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  // Kind 1: 0x80000043 without asking for the report database. Without the
  // report database: its failure, traced ("IReportDb unavailable"). Then the
  // maker's answer (0x80000043 without a maker); a throw is traced and
  // answered as its code. A null argument: 0x80000046.
  oru::result_t CreateObjectsCache(const ReportDbCacheParameters* parameters, oru::IObject** out) override;

 private:
  ~ReportDbObjectsCacheFactory() override = default;
};

class Agreements final : public product_platform::LogicImpl<
                             product_platform::LogicBaseImpl,
                             product_platform::Served<IAgreementFilesLocator, product_platform::listing::kExclusive>> {
 public:
  explicit Agreements(product_platform::LogicContext* context) : LogicImpl(context, "Agreements") {}

  void AcquireDependencies() override {}

  // A new locator for each call, released afterwards; its answer, or its
  // maker's failure.
  oru::result_t GetEulaAgreementFiles(AgreementFileList& files) override;
  oru::result_t GetDnxAgreementFiles(AgreementFileList& files) override;
  oru::result_t Reserved5() override { return oru::sOk; }
  // Exactly one code, "de".
  oru::result_t GetLanguageCodes(LanguageCodeList& codes) override;

 private:
  ~Agreements() override = default;

  template <class Call>
  oru::result_t WithLocator(const char* context, Call&& call);
};

class ProductUpdateNotificationsSubscriberStub final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<IProductUpdateNotifications, product_platform::listing::kReceived>,
          product_platform::Sink<IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit ProductUpdateNotificationsSubscriberStub(product_platform::LogicContext* context)
      : LogicImpl(context, "ProductUpdateNotificationsSubscriberStub") {}

  void AcquireDependencies() override {}

  // Subscribes the inert sink to the product update's notifications when
  // the host locator gives their source (a failure is traced).
  void OnDelayedStartup() override;
  oru::result_t OnProductUpdateNotification(const void*) override { return oru::sOk; }

 private:
  ~ProductUpdateNotificationsSubscriberStub() override = default;
};

}  // namespace bl_lib
