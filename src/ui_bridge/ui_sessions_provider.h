// UiSessionsProvider (class id 0x95FAAFDA): the list of the user-interface
// processes that are connected and ready, with the Windows session, the
// user and the time of each, filled from the UI load control's GUI-ready and
// GUI-disconnected events. Subscribers hear of each change on the logic's
// pipeline, in order, outside the logic's lock.
//
// Threading: the handlers and GetUiSessions on the callers' threads,
// serialised on the state lock; subscribers on the pipeline's thread.
#pragma once

#include <cstdint>

#include "contracts/ui/ui_load_control.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/ui_sessions.h"
#include "runtime/event_sink_list.h"
#include "runtime/vector.h"

namespace ui_bridge {

inline constexpr oru::clsid_t kUiSessionsProviderClassId = 0x95FAAFDA;

extern const product_platform::LogicRegistration kUiSessionsProviderRegistration;

class UiSessionsProvider final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic, product_platform::Served<product_platform::IUiSessionsProvider>,
          product_platform::Served<product_platform::IUiSessionEventsSubscription>,
          product_platform::Sink<IGuiReadyEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IGuiDisconnectedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit UiSessionsProvider(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // IUiSessionsProvider
  oru::result_t GetUiSessions(oru::types::vector_t<UiSessionInfo>* sessions) override;
  // IUiSessionEventsSubscription
  oru::result_t Subscribe(oru::IObject* sink) override { return m_subscribers.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_subscribers.Unsubscribe(sink); }
  // IGuiReadyEvents, IGuiDisconnectedEvents
  void OnGuiReady(uint32_t process_id) override;
  void OnGuiDisconnected(uint32_t process_id) override;

 private:
  ~UiSessionsProvider() override = default;

  // As far as it could be read: session 0 and no user when the process or
  // its token cannot be read.
  UiSessionInfo MakeRecord(uint32_t process_id);
  void Announce(const UiSessionInfo& record, bool connected);

  oru::types::vector_t<UiSessionInfo> m_sessionsInfo;  // under state_lock()
  product_platform::EventSinkList m_subscribers;
};

}  // namespace ui_bridge
