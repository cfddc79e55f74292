// The contract of the custom-build module ("cbi" in the product folder): its
// export GetAPIs fills the maker's catalogue of custom builds. Shared by the
// module and the logic that reads it.
//
// The texts and arrays an application block points to stay the module's;
// the vector and its strings are made through the allocator the vector
// carries, so the caller frees them.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/vector.h"

namespace edition {

inline constexpr const char* kGetApisExport = "GetAPIs";
inline constexpr uint32_t kCatalogueMajor = 21;
inline constexpr uint32_t kCatalogueMinor = 3;

template <class T>
struct CustomBuildArray {
  uint32_t count;
  const T* items;
};

struct CustomBuildPair {
  uint32_t first;
  uint32_t second;
};

struct CustomBuildTextPairEntry {
  uint32_t number1;
  const char* text1;
  const char* text2;
  uint32_t number2;
};

struct CustomBuildSixTextEntry {
  uint32_t number;
  const char* texts[6];
};

// A further id under which the same application is known.
struct CustomBuildIdEntry {
  uint32_t application_id;
  const char* text;
};

struct CustomBuildAppBlock {
  const char* text_a;
  uint32_t number_a;
  uint32_t year;
  uint32_t month;  // 1 to 12
  uint32_t day;
  uint32_t kind;  // 1 and 2; anything else counts as 0
  uint32_t application_id;
  const char* application_name;
  const char* text_b;
  uint32_t flag;  // non-zero: true
  CustomBuildArray<CustomBuildPair> pairs1;
  CustomBuildArray<CustomBuildPair> pairs2;
  CustomBuildArray<CustomBuildTextPairEntry> text_pair_entries;
  CustomBuildArray<CustomBuildSixTextEntry> six_text_entries;
  CustomBuildArray<CustomBuildIdEntry> further_ids;
};

struct CustomBuildRecord {
  oru::string8_t product_type;  // compared exactly
  oru::string8_t locale;        // empty: any locale
  CustomBuildAppBlock pre_release;
  oru::string8_t unread1;
  CustomBuildAppBlock release;
  oru::string8_t unread2;
  oru::vector_t<oru::string8_t> migratable_types;
};

struct CatalogueVersion {
  uint32_t major;
  uint32_t minor;
};

// `data_key`: the product's registry key followed by "\data".
using GetApisFunction = bool (*)(const oru::string16_t* data_key, oru::vector_t<CustomBuildRecord>* records,
                                 CatalogueVersion* version);

}  // namespace edition

extern "C" bool GetAPIs(const oru::string16_t* data_key, oru::vector_t<edition::CustomBuildRecord>* records,
                        edition::CatalogueVersion* version);
