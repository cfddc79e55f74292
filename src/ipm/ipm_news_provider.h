// IpmNewsProviderLogic: turns the simple and security news contents into one
// user's list of news records (which news the switches let through, which are
// read), marks news read (for a time when they repeat) and names the tag a
// news item is shown under. Subscribers hear whenever some user's news may
// have changed: new content, changed preferences, a read mark running out.
//
// Threading: handlers run on the threads that deliver their events and only
// trace, plan the scheduler and post the change notification, which runs as
// an asynchronous job of the logic. The per-user providers keep no state that
// changes: every call reads content and preferences afresh.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_factory_check.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"
#include "ipm/public/content_requests.h"
#include "ipm/public/content_updates.h"
#include "ipm/public/ipm_news.h"
#include "ipm/public/ipm_service.h"
#include "ipm/public/ipm_user_preferences.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "statistics/public/ipm_statistics.h"

namespace ipm {

extern const product_platform::LogicRegistration kIpmNewsProviderRegistration;

// "bl.TryRepeatNewsSchedule"'s id.
inline constexpr uint32_t kRepeatNewsScheduleId = 0xD89D0EA3;
inline constexpr const char* kRepeatNewsScheduleName = "bl.TryRepeatNewsSchedule";
inline constexpr oru::iid_t kNewsContentSubscriptionEvents = 0xF8F56BF1;
inline constexpr oru::iid_t kUserPreferencesSubscriptionEvents = 0x5D638078;

// One user's news.
class IpmNewsProvider final : public oru::ObjectImpl<IIpmNewsProvider> {
 public:
  // Throws when the second content interface, the preferences or the
  // user's preferences object cannot be had.
  IpmNewsProvider(oru::IServiceLocator* locator, oru::string8_t userSid, IIPMService* content,
                  statistics::ipm::IIpmStatistics* statistics);

  oru::result_t GetNewsList(oru::types::vector_t<IpmNewsRecord>* list) override;
  oru::result_t MarkNewsItemAsRead(const IpmNewsRecord& record) override;
  oru::result_t GetNewsTag(const IpmNewsRecord& record, oru::string8_t* tag) override;
  oru::result_t GetNews(IContentArray** news) override;

 private:
  ~IpmNewsProvider() override = default;

  oru::objptr_t<IContentArray> ReadNews();
  oru::objptr_t<IContentArray> ReadArray(oru::types::serid_t serid);
  bool Accepted(const oru::string8_t& contentId);
  bool Read(const oru::string8_t& contentId);

  const oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::IAllocator> m_allocator;
  oru::objptr_t<oru::ITracer> m_tracer;  // "IpmNewsProvider" and a tab in front
  const oru::string8_t m_sid;
  oru::objptr_t<IIPMService> m_content;
  oru::objptr_t<IIpmService2> m_content2;
  oru::objptr_t<IIpmUserPreferences> m_preferences;
  oru::objptr_t<IIpmUserNewsPreferences> m_user;
  oru::objptr_t<statistics::ipm::IIpmStatistics> m_statistics;
};

class IpmNewsProviderLogic final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic, product_platform::Served<IIpmNewsProviderFactory>,
          product_platform::Served<IIpmNewsProviderEventsSubscription>,
          product_platform::Sink<IContentUpdatesSubscriber>, product_platform::Sink<IIpmUserPreferencesEvents>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit IpmNewsProviderLogic(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t CreateNewsProvider(const oru::string8_t& userSid, IIpmNewsProvider** provider) override;
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;

  oru::result_t OnContentUpdated(const oru::anydescrptr_holder_t<>& object, bool isDefault) override;
  oru::result_t OnContentArrayUpdated(const oru::types::vector_t<oru::anydescrptr_holder_t<>>& objects) override;
  oru::result_t OnIpmPreferencesChanged() override;
  oru::result_t OnIpmContentReadExpirationChanged(uint64_t nextExpiration) override;
  void OnProductStarted(bool not_restart) override;
  void OnSchedule(uint32_t id) override;
  // Ends the content subscription while the service it reaches still
  // stands: the host may keep this logic past the core's end.
  void OnStop() override;

  // The user-preferences subscription's result, for the creator.
  oru::result_t PreferencesSubscription() const noexcept { return m_preferences_subscription; }
  // The declared creator's last step: a refused preferences subscription
  // fails the creation.
  void CompleteCreation() const { bl_lib::CheckCreation(PreferencesSubscription()); }

 private:
  ~IpmNewsProviderLogic() override = default;

  void NotifyNewsChanged();
  void Replan(uint64_t time);

  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<IIPMService> m_content;
  product_platform::InterfaceSlot<statistics::ipm::IIpmStatistics> m_statistics;
  product_platform::EventSinkList m_sinks;
  oru::result_t m_preferences_subscription = 0;
};

}  // namespace ipm
