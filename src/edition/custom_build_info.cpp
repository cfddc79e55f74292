#include "edition/custom_build_info.h"

#include <string>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "core/lifecycle/product_info.h"
#include "runtime/boundary.h"
#include "runtime/datetime.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "runtime/windows_library.h"
#include "win32/processes/library_loader.h"
#include "win32/system/last_error.h"

namespace edition {

namespace {

constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";

oru::string8_t Copy(const char* text) { return oru::string8_t(text != nullptr ? text : ""); }

template <class Target, class Source, class Convert>
oru::vector_t<Target> CopyArray(const CustomBuildArray<Source>& array, Convert convert) {
  oru::vector_t<Target> list;
  if (array.items == nullptr) return list;
  list.reserve(array.count);
  for (uint32_t i = 0; i < array.count; ++i) list.push_back(convert(array.items[i]));
  return list;
}

bool HasId(const CustomBuildAppBlock& block, uint32_t id) {
  if (block.application_id == id) return true;
  if (block.further_ids.items == nullptr) return false;
  for (uint32_t i = 0; i < block.further_ids.count; ++i) {
    if (block.further_ids.items[i].application_id == id) return true;
  }
  return false;
}

const CustomBuildRecord* FindByType(const oru::vector_t<CustomBuildRecord>& records, std::string_view type) {
  for (const CustomBuildRecord& record : records) {
    if (record.product_type.view() == type) return &record;
  }
  return nullptr;
}

const CustomBuildRecord* FindById(const oru::vector_t<CustomBuildRecord>& records, uint32_t id, bool release) {
  for (const CustomBuildRecord& record : records) {
    if (HasId(release ? record.release : record.pre_release, id)) return &record;
  }
  return nullptr;
}

// The records migratable for the entry of `type`, in catalogue order; false
// without that entry.
bool FindMigratable(const oru::vector_t<CustomBuildRecord>& records, std::string_view type,
                    std::vector<const CustomBuildRecord*>& found) {
  const CustomBuildRecord* own = FindByType(records, type);
  if (own == nullptr) return false;
  for (const CustomBuildRecord& record : records) {
    if (record.product_type.view() == type) continue;
    for (const oru::string8_t& migratable : own->migratable_types) {
      if (migratable == record.product_type) {
        found.push_back(&record);
        break;
      }
    }
  }
  return true;
}

template <class List, class Name>
std::string Joined(const List& list, Name name) {
  if (list.empty()) return "<empty>";
  std::string text;
  for (const auto& item : list) {
    if (!text.empty()) text += "; ";
    text += name(item);
  }
  return text;
}

}  // namespace

constinit const bl_lib::LogicRegistration kCustomBuildInfoRegistration =
    product_platform::DeclareLogic<CustomBuildInfo, product_platform::Requires<IProductInformationProvider>>(
        {.clsid = kCustomBuildInfoLogicId});

CustomBuildAppInfo ConvertAppBlock(const CustomBuildAppBlock& block) {
  CustomBuildAppInfo info;
  info.text_a = Copy(block.text_a);
  info.number_a = block.number_a;
  info.date = oru::datetime::LocalDateToUtc(static_cast<uint16_t>(block.year), static_cast<uint16_t>(block.month),
                                            static_cast<uint16_t>(block.day));
  info.kind = block.kind == 1 || block.kind == 2 ? block.kind : 0;
  info.application_id = block.application_id;
  info.application_name = Copy(block.application_name);
  info.text_b = Copy(block.text_b);
  info.flag = block.flag != 0;
  const auto pair = [](const CustomBuildPair& p) { return CustomBuildAppPair{p.first, p.second}; };
  info.pairs1 = CopyArray<CustomBuildAppPair>(block.pairs1, pair);
  info.pairs2 = CopyArray<CustomBuildAppPair>(block.pairs2, pair);
  info.text_pair_entries =
      CopyArray<CustomBuildAppTextPairEntry>(block.text_pair_entries, [](const CustomBuildTextPairEntry& e) {
        return CustomBuildAppTextPairEntry{e.number1, Copy(e.text1), Copy(e.text2), e.number2};
      });
  info.six_text_entries =
      CopyArray<CustomBuildAppSixTextEntry>(block.six_text_entries, [](const CustomBuildSixTextEntry& e) {
        CustomBuildAppSixTextEntry entry;
        entry.number = e.number;
        for (int i = 0; i < 6; ++i) entry.texts[i] = Copy(e.texts[i]);
        return entry;
      });
  info.further_ids = CopyArray<CustomBuildAppIdEntry>(block.further_ids, [](const CustomBuildIdEntry& e) {
    return CustomBuildAppIdEntry{e.application_id, Copy(e.text)};
  });
  return info;
}

CustomBuildInfo::CustomBuildInfo(product_platform::LogicContext* context) : LogicImpl(context, "CustomBuildInfo") {
  oru::string16_t path;
  environment::ExpandString(*this, &path, u"%ProductFolder%", u"");
  if (!path.empty() && path[path.size() - 1] != u'\\' && path[path.size() - 1] != u'/') path.push_back(u'\\');
  path.append(kCustomBuildModuleName);

  if (const uint32_t error = oru::windows::LoadLibrary(path, &m_module); error != 0) {
    oru::string16_t message(u"Failed to load ");
    message.append(path);
    throw oru::CheckResultFailedException(kCustomBuildInfoSource, __LINE__, oru::windows::ResultFromWin32Error(error),
                                          message);
  }
  if (m_module == nullptr) return;
  m_get_apis = reinterpret_cast<GetApisFunction>(::win32::GetLibraryProcAddress(m_module, kGetApisExport));
  if (m_get_apis == nullptr) {
    if (const ::win32::DWORD error = ::win32::GetLastError(); error != 0) {
      ::win32::FreeLibrary(m_module);
      m_module = nullptr;
      throw oru::CheckResultFailedException(kCustomBuildInfoSource, __LINE__,
                                            oru::windows::ResultFromWin32Error(error), u"Failed to resolve symbol");
    }
  }
}

CustomBuildInfo::~CustomBuildInfo() {
  if (m_module != nullptr) ::win32::FreeLibrary(m_module);
}

void CustomBuildInfo::AcquireDependencies() { Provider(); }

IProductInformationProvider* CustomBuildInfo::Provider() { return GetInterfaceLazy(m_provider); }

oru::string8_t CustomBuildInfo::GetProductType() {
  oru::string16_t type;
  oru::CheckResult(Provider()->GetProductType(type), kCustomBuildInfoSource, __LINE__);
  return oru::text::Utf16ToMultiByte(type);
}

bool CustomBuildInfo::IsRelease() {
  oru::string16_t status;
  environment::ExpandString(*this, &status, u"%ProductStatus%", u"");
  return status == u"release";
}

oru::vector_t<CustomBuildRecord> CustomBuildInfo::GetCustomBuildInfo() {
  oru::vector_t<CustomBuildRecord> records;
  CatalogueVersion version{};
  const oru::string16_t data_key = platform::ProductInfo::GetInstance().GetDataKey();
  if (m_get_apis == nullptr || !m_get_apis(&data_key, &records, &version)) {
    throw oru::CheckFailedException(kCustomBuildInfoSource, __LINE__, u"Failed to get custom build info");
  }
  return records;
}

void CustomBuildInfo::TraceFalse(uint32_t line, const char* expression) {
  const oru::detail::CheckLocation location{kCustomBuildInfoSource, static_cast<int32_t>(line), expression, "bool"};
  ORU_TRACE(tracer(), 300, << location << "result = false");
}

oru::result_t CustomBuildInfo::Query(const std::function<oru::result_t()>& body,
                                     const std::function<void()>& failure) {
  if (m_module == nullptr || m_get_apis == nullptr) return oru::eNotFound;
  try {
    return body();
  } catch (...) {
    if (failure) {
      try {
        failure();
      } catch (...) {
      }
    }
    return ManageCurrentException();
  }
}

bool CustomBuildInfo::GetCurrentAppInfo(CustomBuildAppInfo& info) {
  const oru::string8_t type = GetProductType();
  const oru::vector_t<CustomBuildRecord> records = GetCustomBuildInfo();
  const CustomBuildRecord* record = FindByType(records, type.view());
  if (record == nullptr) return false;
  ORU_TRACE(tracer(), 800, << "Successfully initialized application info for " << type);
  info = ConvertAppBlock(IsRelease() ? record->release : record->pre_release);
  return true;
}

// ---- ICustomBuildInfoProvider -------------------------------------------------

oru::result_t CustomBuildInfo::CheckCustomBuildInfoVersion() {
  if (m_module == nullptr || m_get_apis == nullptr) return oru::eNotFound;
  try {
    oru::vector_t<CustomBuildRecord> records;
    CatalogueVersion version{};
    const oru::string16_t data_key = platform::ProductInfo::GetInstance().GetDataKey();
    if (!m_get_apis(&data_key, &records, &version)) {
      return oru::TraceIfFailed(tracer(), oru::eUnspecified,
                                {kCustomBuildInfoSource, __LINE__, "GetCustomBuildInfoVersion(version)", kSucceeded});
    }
    return version.major == kCatalogueMajor && version.minor == kCatalogueMinor ? oru::sOk : oru::eUnspecified;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t CustomBuildInfo::GetApplicationId(uint32_t* id) {
  return Query([&]() -> oru::result_t {
    CustomBuildAppInfo info;
    if (!GetCurrentAppInfo(info)) {
      TraceFalse(__LINE__, "GetCurrentAppInfo(appInfoValue)");
      return oru::eNotFound;
    }
    *id = info.application_id;
    return oru::sOk;
  });
}

oru::result_t CustomBuildInfo::GetApplicationInfo(CustomBuildAppInfo* info) {
  return Query([&]() -> oru::result_t {
    CustomBuildAppInfo found;
    if (!GetCurrentAppInfo(found)) {
      TraceFalse(__LINE__, "GetCurrentAppInfo(appInfoValue)");
      return oru::eNotFound;
    }
    *info = found;
    return oru::sOk;
  });
}

oru::result_t CustomBuildInfo::GetProductTypeByApplicationId(const uint32_t& id, oru::string8_t* type) {
  return Query([&]() -> oru::result_t {
    const oru::vector_t<CustomBuildRecord> records = GetCustomBuildInfo();
    const CustomBuildRecord* record = FindById(records, id, IsRelease());
    if (record == nullptr) {
      TraceFalse(__LINE__, "GetCustomBuildInfo(appId, info)");
      return oru::eNotFound;
    }
    *type = record->product_type;
    return oru::sOk;
  });
}

oru::result_t CustomBuildInfo::GetApplicationInfoByProductType(const char* type, CustomBuildAppInfo* info) {
  if (type == nullptr) {
    TraceFalse(__LINE__, "productType");
    return oru::eInvalidArgument;
  }
  return Query(
      [&]() -> oru::result_t {
        const oru::vector_t<CustomBuildRecord> records = GetCustomBuildInfo();
        const CustomBuildRecord* record = FindByType(records, type);
        if (record == nullptr) {
          TraceFalse(__LINE__, "GetCustomBuildInfo(productType, info)");
          return oru::eNotFound;
        }
        ORU_TRACE(tracer(), 800, << "Requested application info for " << type);
        *info = ConvertAppBlock(IsRelease() ? record->release : record->pre_release);
        return oru::sOk;
      },
      [&] { ORU_TRACE(tracer(), 300, << "Failed to get application info for " << type); });
}

oru::result_t CustomBuildInfo::GetApplicationInfoByApplicationId(uint32_t id, CustomBuildAppInfo* info,
                                                                 oru::string8_t* type) {
  return Query(
      [&]() -> oru::result_t {
        const oru::vector_t<CustomBuildRecord> records = GetCustomBuildInfo();
        const bool release = IsRelease();
        const CustomBuildRecord* record = FindById(records, id, release);
        if (record == nullptr) {
          TraceFalse(__LINE__, "GetCustomBuildInfo(appId, info)");
          return oru::eNotFound;
        }
        ORU_TRACE(tracer(), 800, << "Requested application info for " << id);
        CustomBuildAppInfo found = ConvertAppBlock(release ? record->release : record->pre_release);
        *info = found;
        *type = record->product_type;
        return oru::sOk;
      },
      [&] { ORU_TRACE(tracer(), 300, << "Failed to get application info for " << id); });
}

oru::result_t CustomBuildInfo::GetApplicationIdList(oru::vector_t<uint32_t>* ids) {
  return Query([&]() -> oru::result_t {
    const oru::string8_t type = GetProductType();
    oru::vector_t<CustomBuildAppInfo> migratable;
    ICustomBuildInfoProvider* self = this;
    if (const oru::result_t rc = self->GetMigratableApplicationsInfoList(type.c_str(), &migratable); oru::Failed(rc)) {
      const oru::detail::CheckLocation location{
          kCustomBuildInfoSource, __LINE__,
          "GetMigratableApplicationsInfoList(GetProductType().c_str(), migratableAppInfoList)", kSucceeded};
      ORU_TRACE(tracer(), 300, << location << "result = " << oru::detail::MakeResultFormatter(rc)
                                    << "Can't get list of migratable application info");
      return rc;
    }
    ids->clear();
    uint32_t own = 0;
    if (const oru::result_t rc = self->GetApplicationId(&own); oru::Failed(rc)) {
      return oru::TraceIfFailed(tracer(), rc, {kCustomBuildInfoSource, __LINE__, "GetApplicationId(appId)", kSucceeded});
    }
    ids->push_back(own);
    for (const CustomBuildAppInfo& info : migratable) ids->push_back(info.application_id);
    return oru::sOk;
  });
}

oru::result_t CustomBuildInfo::GetMigratableApplicationsInfoList(const char* type,
                                                                 oru::vector_t<CustomBuildAppInfo>* list) {
  const std::string name(type != nullptr ? type : "");
  return Query(
      [&]() -> oru::result_t {
        const bool release = IsRelease();
        const oru::vector_t<CustomBuildRecord> records = GetCustomBuildInfo();
        std::vector<const CustomBuildRecord*> found;
        if (!FindMigratable(records, name, found)) {
          TraceFalse(__LINE__, "GetCustomBuildInfo(productType, currentCustomBuildInfo)");
          return oru::eNotFound;
        }
        const uint32_t first = list->size();
        for (const CustomBuildRecord* record : found) {
          list->push_back(ConvertAppBlock(release ? record->release : record->pre_release));
        }
        std::vector<std::string> names;
        for (uint32_t i = first; i < list->size(); ++i) names.emplace_back((*list)[i].application_name.view());
        ORU_TRACE(tracer(), 800, << "Requested migratable application info list for " << name << ": "
                                 << Joined(names, [](const std::string& n) { return n; }));
        return oru::sOk;
      },
      [&] { ORU_TRACE(tracer(), 300, << "Failed to get application migratable app list for " << name); });
}

oru::result_t CustomBuildInfo::GetMigratableTypeList(const char* type, oru::vector_t<oru::string8_t>* types) {
  const std::string name(type != nullptr ? type : "");
  return Query(
      [&]() -> oru::result_t {
        const oru::vector_t<CustomBuildRecord> records = GetCustomBuildInfo();
        std::vector<const CustomBuildRecord*> found;
        if (!FindMigratable(records, name, found)) {
          TraceFalse(__LINE__, "GetCustomBuildInfo(productType, currentCustomBuildInfo)");
          return oru::eNotFound;
        }
        for (const CustomBuildRecord* record : found) types->push_back(record->product_type);
        ORU_TRACE(tracer(), 700, << "Requested migratable typelist for " << name << ": "
                                 << Joined(found, [](const CustomBuildRecord* r) {
                                      return std::string(r->product_type.view());
                                    }));
        return oru::sOk;
      },
      [&] { ORU_TRACE(tracer(), 300, << "Failed to get migratable product type list for " << name); });
}

oru::result_t CustomBuildInfo::GetApplicationInfoList(const char* type, const char* locale,
                                                      oru::vector_t<CustomBuildAppInfo>* list) {
  if (type == nullptr || locale == nullptr) {
    TraceFalse(__LINE__, "productType && productLocale");
    return oru::eInvalidArgument;
  }
  return Query([&]() -> oru::result_t {
    const bool release = IsRelease();
    const oru::vector_t<CustomBuildRecord> records = GetCustomBuildInfo();
    const std::string_view wanted(locale);
    std::vector<std::string> names;
    for (const CustomBuildRecord& record : records) {
      if (record.product_type.view() != type) continue;
      if (!record.locale.empty() && record.locale.view() != wanted) continue;
      list->push_back(ConvertAppBlock(release ? record.release : record.pre_release));
      names.emplace_back(list->back().application_name.view());
    }
    ORU_TRACE(tracer(), 800, << "Requested application info list for " << type << ", " << locale << ": "
                             << Joined(names, [](const std::string& n) { return n; }));
    return oru::sOk;
  });
}

}  // namespace edition
