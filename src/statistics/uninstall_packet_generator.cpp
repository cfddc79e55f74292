#include "statistics/uninstall_packet_generator.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>

#include "common/additional_info.h"
#include "common/environment_variables.h"
#include "contracts/product_info/bundle_product_type.h"
#include "runtime/base64.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/text_utils.h"
#include "win32/processes/system_modules.h"
#include "win32/system/system_facts.h"

namespace dnx {

namespace {

constexpr uint32_t kResultLine = 22;
constexpr uint32_t kEmptyLine = 23;

oru::string16_t Expand(oru::IServiceLocator* locator, const char16_t* text) {
  try {
    const oru::objptr_t<IEnvironment> environment = oru::GetInterfaceChecked<IEnvironment>(locator);
    return environment::ExpandWithEnvironment(*environment, text, oru::string16_t());
  } catch (...) {
    return oru::string16_t();
  }
}

// Memory integrity, asked once per process; a failed ask is asked again.
bool IsMemoryIntegrityOn() noexcept {
  static std::atomic<int> known{-1};
  if (const int k = known.load(); k >= 0) return k == 1;
  using Query = win32::NTSTATUS (*)(uint32_t, void*, uint32_t, uint32_t*);
  win32::HMODULE ntdll = win32::GetSystemModuleHandleW(u"ntdll.dll");
  if (ntdll == nullptr) return false;
  auto query = reinterpret_cast<Query>(win32::GetSystemProcAddress(ntdll, "NtQuerySystemInformation"));
  if (query == nullptr) return false;
  win32::SYSTEM_CODEINTEGRITY_INFORMATION info{8, 0};
  if (query(win32::SystemCodeIntegrityInformation, &info, sizeof info, nullptr) != win32::STATUS_SUCCESS) return false;
  const bool on = (info.CodeIntegrityOptions & (0x400 | 0x1000)) != 0;
  known.store(on ? 1 : 0);
  return on;
}

bool MakeOsItem(OsStatisticInfo* os) {
  AdditionalInfo::OsProductInfo cached{};
  if (AdditionalInfo::LoadCachedProductInfo(&cached) < 0) return false;
  os->platformId = cached.platform <= 4 ? cached.platform : 5;
  os->osMajor = cached.major_version;
  os->osMinor = cached.minor_version;
  os->build = cached.build_number;
  const std::string pack = std::to_string(cached.service_pack_major);
  os->servicePack = text_utils::Utf8ToUtf16(oru::string8_t(pack.c_str()));
  oru::string16_t vendor, family, version, architecture, service_pack;
  if (AdditionalInfo::GetOsTexts(&vendor, &family, &version, &os->edition, &architecture, &service_pack) < 0) {
    return false;
  }
  os->processorType = static_cast<uint8_t>(cached.processor_architecture <= 2 ? cached.processor_architecture : 3);
  os->osProperties = IsMemoryIntegrityOn() ? 1 : 0;
  return true;
}

}  // namespace

void ObscurePacketBytes(uint8_t* bytes, size_t n) noexcept {
  for (size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<uint8_t>(bytes[i] ^ static_cast<uint8_t>(n - i) ^ static_cast<uint8_t>(i + 1) ^
                                    kPacketObscuringConstant);
  }
}

uint32_t ProductTypeCodeOf(uint32_t bundle_product_type) noexcept {
  switch (bundle_product_type) {
    case 1: return 2;
    case 2: return 1;
    case 3: return 8;
    case 4: return 22;
    case 5: return 23;
    case 6: return 65;
    case 7: return 76;
    case 8: return 81;
    default: return 2;
  }
}

UninstallPacketGenerator::UninstallPacketGenerator(oru::IServiceLocator* locator, const oru::string16_t& hotfix)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)) {
  uint32_t bundle = 0;
  const oru::string16_t type = Expand(locator, u"%ProductType%");
  if (edition::VpnBundleSettingsProvider::ParseBundleProductType(type.view(), &bundle) < 0) bundle = 0;
  m_product_type = ProductTypeCodeOf(bundle);
  const oru::string16_t version = Expand(locator, u"%ProductVersion%");
  const std::string narrow(text_utils::Utf16ToUtf8(version).c_str());
  unsigned short parts[4] = {};
  std::sscanf(narrow.c_str(), "%hu.%hu.%hu.%hu", &parts[0], &parts[1], &parts[2], &parts[3]);
  for (int i = 0; i < 4; ++i) m_version[i] = parts[i];
  m_hotfix_mark = hotfix.empty() ? 0 : static_cast<uint16_t>(std::tolower(static_cast<unsigned char>(hotfix[0])));
}

oru::result_t UninstallPacketGenerator::Serialize(const void* value, oru::types::serid_t serid,
                                                  std::vector<uint8_t>* out) {
  const oru::SerObjDescriptor* descriptor = nullptr;
  oru::objptr_t<IMetaInfoProvider> meta;
  oru::result_t rc = m_locator->GetInterface(IMetaInfoProvider::iid, 0, meta.put_void());
  if (rc >= 0 && meta) rc = meta->GetMetaInfo(serid, &descriptor);
  if (rc < 0 || descriptor == nullptr) return oru::eUnspecified;
  oru::objptr_t<IStructureSerializer> serializer;
  rc = m_locator->GetInterface(IStructureSerializer::iid, 0, serializer.put_void());
  if (rc >= 0 && !serializer) rc = oru::eNoInterface;
  if (rc < 0) return rc;
  const StructureRef structure{value, descriptor, nullptr};
  uint32_t size = 0;
  rc = serializer->Measure(structure, nullptr, &size, 0);
  if (rc < 0 && rc != oru::eBufferTooSmall) return rc;
  out->assign(size, 0);
  WriteBuffer buffer{out->data(), size};
  rc = serializer->Write(structure, 0, nullptr, &buffer, 0);
  if (rc < 0) return rc;
  out->resize(buffer.size);
  return oru::sOk;
}

std::string UninstallPacketGenerator::Generate(const UninstallEvent& record, const std::array<uint8_t, 16>& pcid,
                                               uint32_t bundle_product_type) {
  std::vector<uint8_t> bytes;
  if (const oru::result_t rc = Serialize(&record, 0x914BC16A, &bytes); rc < 0) {
    throw oru::CheckResultFailedException(kUninstallPacketGeneratorSource, kResultLine, rc);
  }
  ObscurePacketBytes(bytes.data(), bytes.size());

  StatisticsEnvelope envelope;
  envelope.statId_ = 0x914BC16A;
  envelope.flags_ = 1;
  for (const uint8_t b : bytes) envelope.buffer_.push_back(b);
  std::vector<uint8_t> wrapped;
  if (const oru::result_t rc = Serialize(&envelope, 0xAD8E88F2, &wrapped); rc < 0) {
    throw oru::CheckResultFailedException(kUninstallPacketGeneratorSource, kResultLine, rc);
  }
  ClientRequestData client;
  client.requestId = 1;
  client.clientProductInfo = 0xFFFF;
  for (const uint8_t b : wrapped) client.data.push_back(b);

  const auto add_item = [&](const void* value, oru::types::serid_t serid) {
    std::vector<uint8_t> item;
    if (Serialize(value, serid, &item) < 0) return;
    UserAdditionalData data;
    data.dataKey = serid;
    for (const uint8_t b : item) data.data.push_back(b);
    client.userAdditionalData.push_back(std::move(data));
  };
  OsStatisticInfo os;
  if (MakeOsItem(&os)) add_item(&os, 0xBD8F6221);
  ProductStatisticInfo product;
  product.bundleProductType.value = static_cast<uint8_t>(bundle_product_type & 0xFF);
  product.bundleProductType.hasValue = 1;
  add_item(&product, 0x0490077B);

  InfrastructureRequest request;
  std::copy(pcid.begin(), pcid.end(), request.machineId);
  request.productMajor = static_cast<uint8_t>(m_version[0] & 0xFF);
  request.productMinor = static_cast<uint8_t>(m_version[1] & 0xFF);
  request.productBuild = static_cast<uint8_t>(m_version[2] & 0xFF);
  request.productRevision = m_version[3];
  request.hotfixMark = static_cast<uint8_t>(m_hotfix_mark & 0xFF);
  request.productType = static_cast<uint8_t>(m_product_type & 0xFF);
  request.requestKind = kInfrastructureRequestKind;
  request.clientRequests.push_back(std::move(client));
  std::vector<uint8_t> packet;
  if (const oru::result_t rc = Serialize(&request, 0x22C4BFEF, &packet); rc < 0) {
    throw oru::CheckResultFailedException(kUninstallPacketGeneratorSource, kResultLine, rc);
  }
  std::string text = oru::EncodeBase64(packet.data(), packet.size());
  if (text.empty()) throw oru::CheckFailedException(kUninstallPacketGeneratorSource, kEmptyLine);
  return text;
}

}  // namespace dnx
