// The content structures of in-product messaging. Every content structure
// begins with the content id (the 36-character text of a GUID) and the
// disabled-for-show flag (non-zero: the content must not be shown); readers
// that do not know a type find both through its descriptor, by field, never
// by offset. Types whose consumers are not built yet hold only those two
// fields; their consumers complete them in place.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace ipm {

namespace serids {
inline constexpr oru::types::serid_t kNewsItem = 0xA232DC45;
inline constexpr oru::types::serid_t kSecurityNews = 0x71D4E6B0;
inline constexpr oru::types::serid_t kNewsContainer = 0xC3D378E9;
inline constexpr oru::types::serid_t kMigrationSettings = 0x7FB5175A;
inline constexpr oru::types::serid_t kStaticContentList = 0x6968246F;
inline constexpr oru::types::serid_t kStaticContentEntry = 0x5E7A11C4;
inline constexpr oru::types::serid_t kEAB9A3E3Content = 0xEAB9A3E3;
inline constexpr oru::types::serid_t kEAB9A3E3Container = 0x0C92D970;
inline constexpr oru::types::serid_t kVerCheck = 0xDDDFB07C;
inline constexpr oru::types::serid_t kAppConfigSettings = 0x265F39EC;
inline constexpr oru::types::serid_t kPortalSwitch = 0x895F5115;
inline constexpr oru::types::serid_t kUpdatableUiSettings = 0xDA99FE35;
}  // namespace serids

// The names of the two common fields in every content descriptor.
inline constexpr const char* kContentIdField = "contentId";
inline constexpr const char* kDisabledForShowField = "isDisabledForShow";

struct NewsItem {
  oru::string8_t contentId;
  bool isDisabledForShow = false;
  uint32_t severity = 0;
  oru::string16_t text1;
  oru::string16_t text2;
  oru::string16_t text3;
  oru::string8_t narrowText;
  bool autoOpen = false;
  bool ignoreUserSettings = false;
  uint32_t repeatPeriod = 0;  // hours
  uint32_t repeatCount = 0;
};
ORU_SER_OBJECT(NewsItem, serids::kNewsItem);

struct SecurityNews {
  oru::string8_t contentId;
  bool isDisabledForShow = false;
  oru::string16_t text1;
  oru::string16_t text2;
  oru::string16_t text3;
  oru::string16_t text4;
  uint32_t severity = 0;
  bool isRead = false;
};
ORU_SER_OBJECT(SecurityNews, serids::kSecurityNews);

// The host's form of simple news: one content holding the items.
struct NewsContainer {
  oru::string8_t contentId;
  bool isDisabledForShow = false;
  oru::types::vector_t<NewsItem> items;
};
ORU_SER_OBJECT(NewsContainer, serids::kNewsContainer);

struct MigrationSettings {
  oru::string8_t contentId;
  bool isDisabledForShow = false;
  oru::string8_t advertizeProductType;
  bool isDelaySet = false;
  uint32_t wobAutomaticMigrationDelayInSec = 0;
};
ORU_SER_OBJECT(MigrationSettings, serids::kMigrationSettings);

struct EAB9A3E3Content {
  oru::string8_t contentId;
  bool isDisabledForShow = false;
};
ORU_SER_OBJECT(EAB9A3E3Content, serids::kEAB9A3E3Content);

struct EAB9A3E3Container {
  oru::string8_t contentId;
  bool isDisabledForShow = false;
};
ORU_SER_OBJECT(EAB9A3E3Container, serids::kEAB9A3E3Container);

// An offered product version: four dot-separated numbers, where its
// distributive is, over how many days the first notifications are spread,
// the days to a reminder (0: the product's own), and the new product's
// application id.
struct VerCheck {
  oru::string8_t contentId;
  bool isDisabledForShow = false;
  oru::string16_t newVersion;
  oru::string16_t distributiveUrl;
  uint32_t loadBalance = 0;
  uint32_t remindInDays = 0;
  bool skipEulaAcceptance = false;
  bool usePpcsSettingsFromInstalledVersion = true;
  uint32_t appIdTo = 0;
};
ORU_SER_OBJECT(VerCheck, serids::kVerCheck);

// Settings values of any type, each with its descriptor; the updatable UI
// manager reads those of type UpdatableUiSettings.
struct AppConfigSettings {
  oru::string8_t contentId;
  bool isDisabledForShow = false;
  oru::types::vector_t<oru::anydescrptr_holder_t<>> settings;
};
ORU_SER_OBJECT(AppConfigSettings, serids::kAppConfigSettings);

// One package that replaces parts of the user interface: where to download
// it, its SHA-256 as hexadecimal text, and the day it expires as
// "year-month-day". The first two fields are not read by this module.
struct UpdatableUiSettings {
  oru::string8_t id;
  bool isDisabled = false;
  oru::string16_t url;
  oru::string8_t sha256;
  oru::string8_t expirationDate;
};
ORU_SER_OBJECT(UpdatableUiSettings, serids::kUpdatableUiSettings);

// Whether the portal may be shown, as in-product content switches it.
struct PortalSwitch {
  oru::string8_t contentId;
  bool isDisabledForShow = false;
  bool enable = false;
};
ORU_SER_OBJECT(PortalSwitch, serids::kPortalSwitch);

// One built-in content: its filter expression and the content structure
// (of any content type; may be empty).
struct StaticContentEntry {
  oru::string8_t filter;
  oru::anydescrptr_holder_t<> content;
};
ORU_SER_OBJECT(StaticContentEntry, serids::kStaticContentEntry);

// What one built-in content metafile holds.
struct StaticContentList {
  oru::types::vector_t<StaticContentEntry> entries;
};
ORU_SER_OBJECT(StaticContentList, serids::kStaticContentList);

}  // namespace ipm
