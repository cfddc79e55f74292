/*
 * Pins down the registration records of four logics and checks that the production tables list
 * them. The first test compares each record's id lists in full with a table of expected values,
 * and the second looks the same four class ids up in the ordinary and service tables. A change to
 * what a logic needs, publishes or listens to has to be made here as well.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/framework/logic_registration.h"
#include "edition/new_device_in_account_notification.h"
#include "portal/hbx_facade_logic.h"
#include "portal/qr_code_requester.h"
#include "portal/xmpp_client_logic.h"
#include "product/production_logics.h"

namespace hbx {
namespace {

std::vector<uint32_t> Ids(const uint32_t* list) {
  std::vector<uint32_t> ids;
  // The lists end with a zero id. A null list and a list holding only the zero both give an empty
  // vector, so the table below can write {} for either.
  for (; list != nullptr && *list != 0; ++list) ids.push_back(*list);
  return ids;
}

TEST(PushRegistrationsTest, TheRecordsNameWhatEachLogicNeedsAndOffers) {
  struct Case {
    const product_platform::LogicRegistration* record;
    uint32_t clsid;
    const char* name;
    std::vector<uint32_t> required;
    std::vector<uint32_t> exclusive;
    std::vector<uint32_t> published;
    std::vector<uint32_t> received;
    std::vector<uint32_t> subscribed;
  };
  // The columns after the name are required, exclusive, published, received and subscribed ids.
  // The lists are compared whole and in order, so an added or moved id fails the test.
  const Case cases[] = {
      {&xmpp::kXmppClientLogicRegistration, 0xC417E14B, "XmppClientLogic", {}, {0x42B93F5E}, {0xEA8EA0FC, 0x42F63560},
       {0x069C379E, 0xA74BCAE2}, {0xBD759B4F}},
      {&edition::kNewDeviceInAccountNotificationRegistration, 0xC8F194A6, "NewDeviceInAccountNotificaiton",
       {0x42F63560, 0x3B24E030}, {}, {}, {0x52BA4C12}, {}},
      {&kHbxFacadeLogicRegistration, 0x2CD5E449, "HbxFacadeLogic", {0x3B24E030, 0x42F63560}, {}, {0x519386ED},
       {0x069C379E, 0x90DDB288, 0xB230D3D6, 0xC9626655, 0x52BA4C12}, {0x3483E482}},
      {&kQrCodeRequesterRegistration, 0x6335C03E, "QrCodeRequesterImpl", {0x691E77C5, 0xE2E06DE0}, {}, {0x0D025C4A},
       {}, {0xCDFA4100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.record->clsid, c.clsid);
    // The records carry no display name. The name in the table only labels a failure.
    EXPECT_EQ(c.record->displayName, nullptr) << c.name;
    EXPECT_EQ(Ids(c.record->requiredInterfaces), c.required);
    // None of the four has optional interfaces, so this list needs no column.
    EXPECT_EQ(Ids(c.record->optionalInterfaces), std::vector<uint32_t>{});
    EXPECT_EQ(Ids(c.record->exclusiveInterfaces), c.exclusive);
    EXPECT_EQ(Ids(c.record->publishedInterfaces), c.published);
    EXPECT_EQ(Ids(c.record->receivedEvents), c.received);
    EXPECT_EQ(Ids(c.record->subscribedEvents), c.subscribed);
    EXPECT_NE(c.record->creator, nullptr);
  }
}

TEST(PushRegistrationsTest, TheProductionTablesListTheLogicsWhoseNeedsAreThere) {
  const bl_lib::RegistrationTables& tables = bl_lib::ProductionTables();
  // Searches by class id and not by record address, so it is enough that some record with that id
  // is in the table.
  auto listed = [](std::span<const product_platform::LogicRegistration* const> table, uint32_t clsid) {
    for (const auto* record : table) {
      if (record->clsid == clsid) return true;
    }
    return false;
  };
  EXPECT_TRUE(listed(tables.ordinary, 0xC417E14B));
  EXPECT_TRUE(listed(tables.ordinary, 0xC8F194A6));
  EXPECT_TRUE(listed(tables.service, 0x2CD5E449));
  // Its VPN availability provider is listed too.
  EXPECT_TRUE(listed(tables.service, 0x6335C03E));
}

}  // namespace
}  // namespace hbx
