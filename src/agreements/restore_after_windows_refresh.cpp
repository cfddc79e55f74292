#include "agreements/restore_after_windows_refresh.h"

#include <utility>

#include "agreements/public/acceptance_subscription.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace agreements {

namespace {

using licensing::agreements::AcceptanceFact;
using licensing::agreements::IAcceptanceFactChangedEvent;
using licensing::agreements::IAgreementChangedEventsSubscription;

constexpr uint32_t kExclusive[] = {IWindowsRefreshRestore::iid, IRestorableSecureStorageKeys::iid, 0};
constexpr uint32_t kReceived[] = {IAcceptanceFactChangedEvent::iid, 0};
constexpr uint32_t kSubscribed[] = {IPostInstallEvents::iid, IPostMigrateEvents::iid, IPostOsUpgradeEvents::iid, 0};

}  // namespace

const product_platform::LogicRegistration kRestoreAfterWindowsRefreshRegistration = {
    kRestoreAfterWindowsRefreshClassId,
    nullptr,
    nullptr,
    kExclusive,
    nullptr,
    kReceived,
    kSubscribed,
    nullptr,
    &CreateRestoreAfterWindowsRefresh,
    nullptr,
};

product_platform::ILogic** CreateRestoreAfterWindowsRefresh(product_platform::ILogic** out,
                                                            product_platform::LogicContext* context) {
  oru::objptr_t<RestoreAfterWindowsRefresh> logic(new RestoreAfterWindowsRefresh(context));
  product_platform::LogicBaseImpl& base = *logic;
  oru::CheckResult(base.Subscribe<IPostInstallEvents>(logic.get()), kRestoreAfterWindowsRefreshSource, 30);
  oru::CheckResult(base.Subscribe<IPostMigrateEvents>(logic.get()), kRestoreAfterWindowsRefreshSource, 31);
  oru::CheckResult(base.Subscribe<IPostOsUpgradeEvents>(logic.get()), kRestoreAfterWindowsRefreshSource, 32);
  *out = logic.detach();
  return out;
}

RestoreAfterWindowsRefresh::RestoreAfterWindowsRefresh(product_platform::LogicContext* context)
    : LogicImpl(context, "RestoreAfterWindowsRefresh") {
  AcceptanceSubscription subscription = SubscribeToAcceptanceChanges(locator(), this);
  RegisterSubscription(subscription.result, std::move(subscription.unsubscriber), IAcceptanceFactChangedEvent::iid,
                       nullptr, IAgreementChangedEventsSubscription::iid);
}

oru::result_t RestoreAfterWindowsRefresh::Restore() { return oru::eNotImplemented; }

boost::signals2::connection RestoreAfterWindowsRefresh::ConnectRestored(std::function<void()> callback,
                                                                        boost::weak_ptr<void> tracked) {
  boost::signals2::signal<void()>::slot_type slot(std::move(callback));
  slot.track(tracked);
  return m_restored.connect(slot);
}

void RestoreAfterWindowsRefresh::SetSecureStorageKeys(RestoreList& keys) {
  std::lock_guard lock(m_keys_lock);
  m_keys.clear();
  m_keys.swap(keys);
}

RestoreList RestoreAfterWindowsRefresh::Keys() const {
  std::lock_guard lock(m_keys_lock);
  return m_keys;
}

oru::result_t RestoreAfterWindowsRefresh::OnAcceptanceFactChanged(const AcceptanceFact&) { return oru::sOk; }
void RestoreAfterWindowsRefresh::OnPostInstall(uint32_t) {}
void RestoreAfterWindowsRefresh::OnPostMigrate() {}
void RestoreAfterWindowsRefresh::OnPostOsUpgrade() {}

}  // namespace agreements
