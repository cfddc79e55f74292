#include "portal/portal_logics.h"

#include "portal/hbx_automatic_registration_logic.h"
#include "portal/hbx_automatic_registration_notifications.h"
#include "portal/hbx_connect.h"
#include "portal/hbx_device_info_provider.h"
#include "portal/hbx_facade_logic.h"
#include "portal/hbx_logic.h"
#include "portal/hbx_other_product_registration.h"
#include "portal/hbx_preinstalled_credentials_registration.h"
#include "portal/hbx_preinstalled_user_credentials_provider.h"
#include "portal/hbx_status.h"
#include "portal/my_account_info_provider.h"
#include "portal/qr_code_requester.h"
#include "portal/xmpp_client_logic.h"

namespace bl_lib {

void RegisterPortalLogics(LogicList& list) {
  list.Add(hbx::kMyAccountInfoProviderRegistration);
  list.Add(hbx::kHbxDeviceInfoProviderRegistration);
  list.Add(hbx::kHbxLogicRegistration);
  list.Add(hbx::kHbxPreinstalledCredentialsProviderRegistration);
  list.Add(hbx::kHbxPreinstalledCredentialsRegistrationRegistration);
  list.Add(hbx::kHbxOtherProductRegistrationRegistration);
  list.Add(hbx::kHbxAutomaticRegistrationNotificationsRegistration);
  list.Add(hbx::kHbxAutomaticRegistrationLogicRegistration);
  list.Add(hbx::kHbxConnectRegistration);
  list.Add(hbx::kHbxStatusRegistration);
  list.Add(hbx::xmpp::kXmppClientLogicRegistration);
  list.Add(hbx::kHbxFacadeLogicRegistration);
  list.Add(hbx::kQrCodeRequesterRegistration);
}

}  // namespace bl_lib
