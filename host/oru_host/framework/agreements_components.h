// The host's part of the agreements component: the descriptors of the
// manager's settings structure (serid 0x43FFF608) and its records, published
// with the host's field names; the built-in settings; and the setup of the
// manager (class id 0x363CDEE0) as a shared service: made with a locator
// whose service storage is its own node, then initialised (Init, 0x869F8511)
// with the built-in settings before anyone gets it.
//
// The built-in settings accept and permit nothing before the user's own
// act: four explicit agreements, "Eula", "Dnx", "Marketing" and
// "MarketingNews", each version "1", kind "explicit"; no auxiliary
// agreements; a rule for every key the module asks permission about: the
// statistics structures once "Dnx" is accepted, the installation ping and
// the VPN service's requests once "Eula" is; each statistics record sent
// once.
#pragma once

#include "core/public/agreements_settings.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/istorage.h"

namespace oru_host {

licensing::agreements::AgreementsManagerSettings BuiltInAgreementsSettings();

// Sets up the manager's class in `locator`; `services` gives the manager's
// own storage node. 0, or 0x80000046 without a storage set.
oru::result_t RegisterAgreementsComponents(ServiceLocator& locator, oru::IStorageSet* services);

}  // namespace oru_host
