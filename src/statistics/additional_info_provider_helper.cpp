#include "statistics/additional_info_provider_helper.h"

#include <cstdio>
#include <string>

#include "common/agreements.h"
#include "common/environment_variables.h"
#include "platform_utils/guid_utils.h"
#include "portal/public/portal_agent.h"
#include "portal/public/portal_client.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/serialize_helper.h"
#include "runtime/text_utils.h"
#include "runtime/trace_stream.h"
#include "statistics/public/dnx_additional_data.h"
#include "win32/system/guid_text.h"

namespace dnx {

namespace {

constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
constexpr uint32_t kUserIdLine = 120;
constexpr uint32_t kHardwareIdLine = 160;
constexpr int32_t kGetUserIdLine = 70;
constexpr int32_t kGetHardwareIdLine = 95;
constexpr int32_t kMetaLine = 200;
constexpr int32_t kSerializerLine = 205;
constexpr int32_t kSerializeLine = 210;

const char* YesNo(bool value) { return value ? "yes" : "no"; }

void TraceFailed(oru::ITracer* tracer, int32_t line, const char* expression, oru::result_t rc) {
  oru::detail::TraceFailedResult(tracer, {kAdditionalInfoProviderSource, line, expression, "ORU_SUCCEEDED"}, rc);
}

std::array<uint8_t, 16> ParseGuid(const oru::string8_t& text) {
  return platform_utils::StringToGuid(text_utils::Utf8ToUtf16(text).c_str());
}

}  // namespace

std::string GuidBytesText(const uint8_t* b) {
  return ::win32::text::GuidText(b, ::win32::text::HexCase::kUpper, ::win32::text::GuidBraces::kBraced);
}

AdditionalInfoProviderHelper::AdditionalInfoProviderHelper(oru::ITracer* tracer, oru::IServiceLocator* locator,
                                                           bl::ServiceContext& context)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)) {
  oru::string16_t gdpr;
  environment::ExpandString(context, &gdpr, u"%UseGDPR%", u"");
  m_gdpr = gdpr.view() == u"1";
}

bool AdditionalInfoProviderHelper::IsAccepted(const char* agreement) const {
  return agreements::IsAgreementAccepted(m_locator.get(), oru::string8_t(agreement));
}

oru::result_t AdditionalInfoProviderHelper::GetUserIdData(oru::types::vector_t<uint8_t>* out) {
  const bool marketing = IsAccepted("Marketing");
  const bool eula = IsAccepted(agreements::kEulaAgreementName);
  ORU_TRACE(m_tracer.get(), 700, << "Gdpr " << YesNo(m_gdpr) << ", isMarketing " << YesNo(marketing) << ", isEula "
                                 << YesNo(eula));
  if (!(m_gdpr ? marketing : eula)) return oru::sFalse;
  std::array<uint8_t, 16> id{};
  if (const oru::result_t rc = GetQptUserId(&id); oru::Failed(rc)) {
    TraceFailed(m_tracer.get(), kGetUserIdLine, "GetQptUserId(qptUserId)", rc);
    return rc;
  }
  QptUserId record;
  std::copy(id.begin(), id.end(), record.userId);
  oru::CheckResult(SerializeRecord(&record, 0xEE96BDD1, &kQptUserIdDescriptor, out), kAdditionalInfoProviderSource,
                   kUserIdLine);
  return oru::sOk;
}

oru::result_t AdditionalInfoProviderHelper::GetHardwareIdData(oru::types::vector_t<uint8_t>* out) {
  const bool eula = IsAccepted(agreements::kEulaAgreementName);
  ORU_TRACE(m_tracer.get(), 700, << "isEula " << YesNo(eula));
  if (!eula) return oru::sFalse;
  std::vector<uint8_t> id;
  if (const oru::result_t rc = GetQptHardwareId(&id); oru::Failed(rc)) {
    TraceFailed(m_tracer.get(), kGetHardwareIdLine, "GetQptHardwareId(qptHardwareId)", rc);
    return rc;
  }
  QptHardwareId record;
  for (const uint8_t b : id) record.hardwareId.push_back(b);
  oru::CheckResult(SerializeRecord(&record, 0x224BA655, &kQptHardwareIdDescriptor, out),
                   kAdditionalInfoProviderSource, kHardwareIdLine);
  return oru::sOk;
}

oru::result_t AdditionalInfoProviderHelper::GetQptUserId(std::array<uint8_t, 16>* user_id) {
  oru::objptr_t<hbx::IHbxClientInfoProvider> portal;
  if (m_locator->GetInterface(hbx::IHbxClientInfoProvider::iid, 0, portal.put_void()) >= 0 && portal) {
    oru::string8_t text;
    if (const oru::result_t rc = portal->GetUserId(&text); oru::Failed(rc)) {
      throw oru::CheckResultFailedException(kAdditionalInfoProviderSource, kUserIdLine, rc,
                                            oru::string16_t(u"Can't get user id"));
    }
    const std::array<uint8_t, 16> parsed = ParseGuid(text);
    {
      std::lock_guard lock(m_lock);
      m_user_id = parsed;
    }
    ORU_TRACE(m_tracer.get(), 700, << "userId = " << GuidBytesText(parsed.data()));
    *user_id = parsed;
    return oru::sOk;
  }
  std::lock_guard lock(m_lock);
  if (m_user_id) {
    *user_id = *m_user_id;
    return oru::sOk;
  }
  ORU_TRACE(m_tracer.get(), 700, << "IHbxClientInfoProvider not ready");
  return kNotReady;
}

oru::result_t AdditionalInfoProviderHelper::GetQptHardwareId(std::vector<uint8_t>* hardware_id) {
  {
    std::lock_guard lock(m_lock);
    if (m_hardware_id) {
      *hardware_id = *m_hardware_id;
      return oru::sOk;
    }
  }
  oru::objptr_t<hbx::facade::IDeviceInfoProvider> device;
  if (m_locator->GetInterface(hbx::facade::IDeviceInfoProvider::iid, 0, device.put_void()) < 0 || !device) {
    ORU_TRACE(m_tracer.get(), 700, << "IDeviceInfoProvider not ready");
    return kNotReady;
  }
  hbx::facade::DeviceInfo info;
  if (const oru::result_t rc = device->GetDeviceInfo(&info); oru::Failed(rc)) {
    throw oru::CheckResultFailedException(kAdditionalInfoProviderSource, kHardwareIdLine, rc,
                                          oru::string16_t(u"GetQptHardwareId failed"));
  }
  const std::array<uint8_t, 16> parsed = ParseGuid(info.hardwareId);
  const std::vector<uint8_t> bytes(parsed.begin(), parsed.end());
  {
    std::lock_guard lock(m_lock);
    m_hardware_id = bytes;
  }
  ORU_TRACE(m_tracer.get(), 700, << "hardwareId = " << GuidBytesText(bytes.data()) << " ("
                                 << static_cast<uint32_t>(bytes.size()) << " bytes)");
  *hardware_id = bytes;
  return oru::sOk;
}

oru::result_t AdditionalInfoProviderHelper::SerializeRecord(const void* value, oru::types::serid_t serid,
                                                            const oru::SerObjDescriptor* descriptor,
                                                            oru::types::vector_t<uint8_t>* out) {
  if (descriptor == nullptr) {
    oru::objptr_t<IMetaInfoProvider> meta;
    oru::result_t rc = m_locator->GetInterface(IMetaInfoProvider::iid, 0, meta.put_void());
    if (rc >= 0 && meta) rc = meta->GetMetaInfo(serid, &descriptor);
    if (rc >= 0 && descriptor == nullptr) rc = oru::eUnexpected;
    if (rc < 0) {
      TraceFailed(m_tracer.get(), kMetaLine, "metaInfoProvider->GetMetaInfo(serId, descriptor)", rc);
      return rc;
    }
  }
  oru::objptr_t<IBinarySerializer> serializer;
  oru::result_t rc = m_locator->GetInterface(IBinarySerializer::iid, 0, serializer.put_void());
  if (rc >= 0 && !serializer) rc = oru::eNoInterface;
  if (rc < 0) {
    TraceFailed(m_tracer.get(), kSerializerLine, "oru::GetInterface(locator, serializer.Ref())", rc);
    return rc;
  }
  oru::objptr_t<oru::IAllocator> allocator;
  rc = m_locator->GetInterface(oru::IAllocator::iid, 0, allocator.put_void());
  if (rc >= 0 && !allocator) rc = oru::eNoInterface;
  if (rc < 0) {
    TraceFailed(m_tracer.get(), kSerializerLine, "oru::GetInterface(locator, allocator.Ref())", rc);
    return rc;
  }
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  rc = serializer->Serialize(value, descriptor, allocator.get(), &buffer, &size);
  if (rc < 0) {
    TraceFailed(m_tracer.get(), kSerializeLine, "serializer->Serialize(data, descriptor, allocator, buffer, size)", rc);
    return rc;
  }
  if (buffer == nullptr || size == 0) {
    if (buffer != nullptr) allocator->Free(buffer);
    ORU_TRACE(m_tracer.get(), 300, << "Failed to serialize data");
    return oru::eUnspecified;
  }
  out->clear();
  for (uint32_t i = 0; i < size; ++i) out->push_back(buffer[i]);
  allocator->Free(buffer);
  return oru::sOk;
}

}  // namespace dnx
