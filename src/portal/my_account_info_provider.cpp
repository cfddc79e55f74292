#include "portal/my_account_info_provider.h"

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"

namespace hbx {

namespace {

constexpr const char* kSource = "my_account_info_provider";

class SyncLock {
 public:
  SyncLock(bl_lib::IProductSyncData* data, bool writer) : m_data(data) { m_data->Lock(writer); }
  ~SyncLock() { m_data->Unlock(); }
  SyncLock(const SyncLock&) = delete;
  SyncLock& operator=(const SyncLock&) = delete;

 private:
  bl_lib::IProductSyncData* m_data;
};

bl_lib::SettingsHolder& HolderOf(bl_lib::IProductSyncData* data) {
  bl_lib::SettingsHolder* holder = data->GetData()->settingsHolder;
  if (holder == nullptr || holder->settings == nullptr) throw oru::ResultCodeException(kSource, 30, oru::eUnexpected);
  return *holder;
}

bool Equal(const cStringObj& stored, const oru::string16_t& text) {
  if (stored.length != text.size()) return false;
  for (uint32_t i = 0; i < stored.length; ++i) {
    if (stored.data[i] != text[i]) return false;
  }
  return true;
}

}  // namespace

constinit const product_platform::LogicRegistration kMyAccountInfoProviderRegistration =
    product_platform::DeclareLogic<MyAccountInfoProvider>({.clsid = kMyAccountInfoProviderClassId});

MyAccountInfoProvider::MyAccountInfoProvider(product_platform::LogicContext* context)
    : LogicImpl(context, "MyAccountInfoProviderLogic") {}

bl_lib::IProductSyncData* MyAccountInfoProvider::SyncData() { return GetInterfaceLazy(m_sync_data); }

void MyAccountInfoProvider::Store(bl_lib::SettingsHolder& holder, const oru::string16_t& login) {
  cStringObj& stored = holder.settings->myAccountLogin;
  if (Equal(stored, login)) return;
  oru::CheckResult(stored.assign_utf16(login.c_str()), kSource, 60);
  *holder.settingsChanged = true;
}

oru::result_t MyAccountInfoProvider::GetMyAccountLogin(oru::string16_t* login) {
  return oru::CallAtBoundary(tracer(), "GetMyAccountLogin: ", [&] {
    if (login == nullptr) return oru::eInvalidArgument;
    bl_lib::IProductSyncData* data = SyncData();
    SyncLock lock(data, false);
    const cStringObj& stored = HolderOf(data).settings->myAccountLogin;
    login->assign(stored.data != nullptr ? stored.data : u"", stored.length);
    return oru::sOk;
  });
}

oru::result_t MyAccountInfoProvider::SetMyAccountLogin(const oru::string16_t& login) {
  return oru::CallAtBoundary(tracer(), "SetMyAccountLogin: ", [&] {
    ORU_TRACE(tracer(), 700, << "My account login is changed");
    bl_lib::IProductSyncData* data = SyncData();
    SyncLock lock(data, true);
    Store(HolderOf(data), login);
    return oru::sOk;
  });
}

oru::result_t MyAccountInfoProvider::SetMyAccountLoginIfEmpty(const oru::string16_t& login) {
  return oru::CallAtBoundary(tracer(), "SetMyAccountLoginIfEmpty: ", [&] {
    bl_lib::IProductSyncData* data = SyncData();
    SyncLock lock(data, true);
    bl_lib::SettingsHolder& holder = HolderOf(data);
    if (holder.settings->myAccountLogin.length != 0) {
      ORU_TRACE(tracer(), 700, << "My account login is not empty, skip");
      return oru::sFalse;
    }
    ORU_TRACE(tracer(), 700, << "Set my account login");
    Store(holder, login);
    return oru::sOk;
  });
}

}  // namespace hbx
