#include "network/wlan_connection_statistics_sender.h"

#include "runtime/objptr.h"

namespace network {

namespace {

constexpr uint32_t kImplemented[] = {IWlanStatisticsSettings::iid, IWlanStatisticsSendSwitch::iid, 0};
constexpr uint32_t kUsedEvents[] = {0x8B9E5DF9, 0x585F1A7D, 0xF9CE18B3, 0x0CD9D143, 0};
constexpr uint32_t kSubscribedEvents[] = {bl_lib::IDelayedStartupEvents::iid, bl_lib::IProductGoingToStopEvents::iid,
                                          bl_lib::IProductStartedEvents::iid, 0};

}  // namespace

const product_platform::LogicRegistration kWlanConnectionStatisticsSenderRegistration = {
    kWlanConnectionStatisticsSenderClassId,
    nullptr,
    nullptr,
    nullptr,
    kImplemented,
    kUsedEvents,
    kSubscribedEvents,
    nullptr,
    &CreateWlanConnectionStatisticsSender,
    nullptr,
};

WlanConnectionStatisticsSender::WlanConnectionStatisticsSender(product_platform::LogicContext* context)
    : LogicImpl(context, "WLANConnectionStatisticsSender") {}

product_platform::ILogic** CreateWlanConnectionStatisticsSender(product_platform::ILogic** out,
                                                                product_platform::LogicContext* context) {
  oru::objptr_t<WlanConnectionStatisticsSender> logic(new WlanConnectionStatisticsSender(context));
  // A failed subscription is traced by the bookkeeping; the logic lives on.
  static_cast<void>(logic->product_platform::LogicBaseImpl::Subscribe<bl_lib::IDelayedStartupEvents>(logic.get()));
  static_cast<void>(logic->product_platform::LogicBaseImpl::Subscribe<bl_lib::IProductGoingToStopEvents>(logic.get()));
  static_cast<void>(logic->product_platform::LogicBaseImpl::Subscribe<bl_lib::IProductStartedEvents>(logic.get()));
  *out = logic.detach();
  return out;
}

}  // namespace network
