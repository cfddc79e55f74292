// Changes of stored settings that the task-manager events and the
// user-interface processes tell: a service configuration being stored, and
// task settings changed in the user interface.
#pragma once

#include "core/public/tm_events.h"

// Both are the task-manager events' own: 0xE50DCEF8 is
// IServiceConfigurationStoreEvents, 0x2ADCB7E5 the asynchronous settings change.
using ISettingsChangedByUiEvents = ::ISettingsChangedByUIAsyncEvent;
