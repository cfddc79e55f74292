#include "ipm/ipm_logics.h"

#include "ipm/content_provider.h"
#include "ipm/content_updates_events_handler.h"
#include "ipm/content_version_converter.h"
#include "ipm/filtering_params_provider.h"
#include "ipm/ipm_component_loader.h"
#include "ipm/ipm_news_notification.h"
#include "ipm/ipm_news_provider.h"
#include "ipm/ipm_server_request_controller.h"
#include "ipm/ipm_service.h"
#include "ipm/ipm_user_preferences_storage.h"
#include "ipm/news_notifications.h"
#include "ipm/static_content_store.h"
#include "ipm/vant_param_resolver.h"

namespace bl_lib {

void RegisterIpmLogics(LogicList& list) {
  list.Add(ipm::kStaticContentHolderRegistration);
  list.Add(ipm::kContentVersionConverterRegistration);
  list.Add(ipm::kContentUpdatesEventsHandlerRegistration);
  list.Add(ipm::kNewsNotificationsRegistration);
  list.Add(ipm::kIpmServiceRegistration);
  list.Add(ipm::kIpmServerRequestControllerRegistration);
  list.Add(ipm::kIpmComponentLoaderRegistration);
  list.Add(ipm::kFilteringParamsProviderRegistration);
  list.Add(ipm::kContentProviderRegistration);
  list.Add(ipm::kVantParamResolverRegistration);
  list.Add(ipm::kIpmNewsNotificationRegistration);
  list.Add(ipm::kIpmNewsProviderRegistration);
  list.Add(ipm::kIpmUserPreferencesStorageRegistration);
}

}  // namespace bl_lib
