// Which application of the maker's catalogue of custom builds the product
// is (logic "CustomBuildInfo", 0x02457276): its id, its record and the
// applications that count as migratable for it. Every query reads the
// catalogue anew from the custom-build module.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace edition {

inline constexpr oru::clsid_t kCustomBuildInfoLogicId = 0x02457276;

struct CustomBuildAppPair {
  uint32_t first;
  uint32_t second;
  friend bool operator==(const CustomBuildAppPair&, const CustomBuildAppPair&) = default;
};

struct CustomBuildAppTextPairEntry {
  uint32_t number1 = 0;
  oru::string8_t text1;
  oru::string8_t text2;
  uint32_t number2 = 0;
};

struct CustomBuildAppSixTextEntry {
  uint32_t number = 0;
  oru::string8_t texts[6];
};

struct CustomBuildAppIdEntry {
  uint32_t application_id = 0;
  oru::string8_t text;
};

// One application of the catalogue.
struct CustomBuildAppInfo {
  oru::string8_t text_a;
  uint32_t number_a = 0;
  uint64_t date = 0;  // the date's local midnight, UTC file time
  uint32_t kind = 0;  // 1, 2 or 0
  uint32_t application_id = 0;
  oru::string8_t application_name;
  oru::string8_t text_b;
  bool flag = false;
  oru::vector_t<CustomBuildAppPair> pairs1;
  oru::vector_t<CustomBuildAppPair> pairs2;
  oru::vector_t<CustomBuildAppTextPairEntry> text_pair_entries;
  oru::vector_t<CustomBuildAppSixTextEntry> six_text_entries;
  oru::vector_t<CustomBuildAppIdEntry> further_ids;
};

struct ICustomBuildInfoProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xDC2F2BDB;

  // 0 for catalogue version 21.3, 0x8000004B for another or a failing
  // module, 0x8000004C without one.
  virtual oru::result_t CheckCustomBuildInfoVersion() = 0;                                      // slot 3
  virtual oru::result_t GetApplicationId(uint32_t* id) = 0;                                     // slot 4
  virtual oru::result_t GetApplicationInfo(CustomBuildAppInfo* info) = 0;                       // slot 5
  virtual oru::result_t GetProductTypeByApplicationId(const uint32_t& id, oru::string8_t* type) = 0;  // slot 6
  virtual oru::result_t GetApplicationInfoByProductType(const char* type, CustomBuildAppInfo* info) = 0;  // slot 7
  virtual oru::result_t GetApplicationInfoByApplicationId(uint32_t id, CustomBuildAppInfo* info,
                                                          oru::string8_t* type) = 0;  // slot 8
  // The own id first, then those of the migratable applications.
  virtual oru::result_t GetApplicationIdList(oru::vector_t<uint32_t>* ids) = 0;  // slot 9
  virtual oru::result_t GetMigratableApplicationsInfoList(const char* type,
                                                          oru::vector_t<CustomBuildAppInfo>* list) = 0;  // slot 10
  virtual oru::result_t GetMigratableTypeList(const char* type, oru::vector_t<oru::string8_t>* types) = 0;  // slot 11
  // The records of the type whose locale is empty or exactly `locale`.
  virtual oru::result_t GetApplicationInfoList(const char* type, const char* locale,
                                               oru::vector_t<CustomBuildAppInfo>* list) = 0;  // slot 12

 protected:
  ~ICustomBuildInfoProvider() = default;
};

// The same two operations for callers that need the id alone.
struct IApplicationIdProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xC2C5A1AD;

  virtual oru::result_t GetApplicationId(uint32_t* id) = 0;                    // slot 3
  virtual oru::result_t GetApplicationIdList(oru::vector_t<uint32_t>* ids) = 0;  // slot 4

 protected:
  ~IApplicationIdProvider() = default;
};

}  // namespace edition
