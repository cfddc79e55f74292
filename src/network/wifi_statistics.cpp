/*
 * Describes the nested connection statistics to the serialiser and fills and sends them for one
 * record. The field tables are built from the inside out: address structures, then the network
 * configuration, then the base record, then the structure that is sent. On a send the checker is
 * asked first; only its 0 leads to filling the structure, where addresses and identifiers pass
 * through the hashing helpers before they are stored. The helpers report failure by throwing, and
 * the send function turns that into a result code.
 */
#include "network/wifi_statistics.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>
#include <vector>

#include "common/md5_hasher.h"
#include "runtime/objptr.h"
#include "win32/system/hex_text.h"

namespace network {

namespace {

using oru::SerEndField;
using oru::SerField;
using oru::SerTypedField;
using oru::SerVectorField;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;

// The serialised name is the member's own name, so renaming a member also renames the field in the
// data sent. Offset and size come from the member too, which lets one macro serve the 16-byte MD5
// and the 32-byte SHA-256 arrays.
#define DIGEST_FIELD(Type, name) SerField(ser_type::kUInt8, #name, ser_flags::kArray, ORU_SER_OFFSET_SIZE(Type, name))

// The closing SerEndField marks the end of the table, since the table is passed on without a
// count; new fields go before it.
constinit const oru::SerFieldDescriptor kIpv4Fields[] = {
    DIGEST_FIELD(Ipv4NetworkConfig, gateway), DIGEST_FIELD(Ipv4NetworkConfig, subnetMask),
    DIGEST_FIELD(Ipv4NetworkConfig, dhcp),    DIGEST_FIELD(Ipv4NetworkConfig, dns1),
    DIGEST_FIELD(Ipv4NetworkConfig, dns2),    DIGEST_FIELD(Ipv4NetworkConfig, localAddr),
    SerEndField()};

constinit const oru::SerFieldDescriptor kIpv6Fields[] = {
    DIGEST_FIELD(Ipv6NetworkConfig, gateway), DIGEST_FIELD(Ipv6NetworkConfig, networkPrefixLength),
    DIGEST_FIELD(Ipv6NetworkConfig, dhcp),    DIGEST_FIELD(Ipv6NetworkConfig, dns1),
    DIGEST_FIELD(Ipv6NetworkConfig, dns2),    DIGEST_FIELD(Ipv6NetworkConfig, localAddr),
    SerEndField()};

// The plain text and number fields are written out by hand because the digest macro fits byte
// arrays only.
constinit const oru::SerFieldDescriptor kDescriptorFields[] = {
    SerField(ser_type::kString8, "ssid", 0, ORU_SER_OFFSET_SIZE(WiFiDescriptor, ssid)),
    DIGEST_FIELD(WiFiDescriptor, bssidMd5),
    DIGEST_FIELD(WiFiDescriptor, bssidSha256),
    DIGEST_FIELD(WiFiDescriptor, machineIdPcIdWithSsid),
    DIGEST_FIELD(WiFiDescriptor, machineIdPcIdWithBssid),
    DIGEST_FIELD(WiFiDescriptor, machineIdPcIdWithSsidAndBssid),
    SerField(ser_type::kUInt32, "authAlgorithms", 0, ORU_SER_OFFSET_SIZE(WiFiDescriptor, authAlgorithms)),
    SerField(ser_type::kUInt32, "cipherAlgorithms", 0, ORU_SER_OFFSET_SIZE(WiFiDescriptor, cipherAlgorithms)),
    SerField(ser_type::kUInt32, "signalQuality", 0, ORU_SER_OFFSET_SIZE(WiFiDescriptor, signalQuality)),
    SerField(ser_type::kString8, "wifiCapabilities", 0, ORU_SER_OFFSET_SIZE(WiFiDescriptor, wifiCapabilities)),
    SerEndField()};

#undef DIGEST_FIELD

}  // namespace

ORU_PUBLISH_SER_OBJECT(Ipv4NetworkConfig, "Ipv4NetworkConfig", kIpv4Fields);
ORU_PUBLISH_SER_OBJECT(Ipv6NetworkConfig, "Ipv6NetworkConfig", kIpv6Fields);
ORU_PUBLISH_SER_OBJECT(WiFiDescriptor, "WiFiDescriptor", kDescriptorFields);

namespace {

// These type records need static storage: the table of the enclosing structure keeps their
// addresses.
constinit const oru::SerFieldDescriptor kIpv4Form = oru::SerStructTypeRecord<Ipv4NetworkConfig>();
constinit const oru::SerFieldDescriptor kIpv6Form = oru::SerStructTypeRecord<Ipv6NetworkConfig>();

constinit const oru::SerFieldDescriptor kNetworkConfigFields[] = {
    SerTypedField(Ipv4NetworkConfig_SerObjTraits::eIID, "ipv4Config", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(NetworkConfig, ipv4Config), &kIpv4Form),
    SerTypedField(Ipv6NetworkConfig_SerObjTraits::eIID, "ipv6Config", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(NetworkConfig, ipv6Config), &kIpv6Form),
    SerField(ser_type::kUInt32, "osBasedCategory", 0, ORU_SER_OFFSET_SIZE(NetworkConfig, osBasedCategory)),
    SerField(ser_type::kUInt32, "productBasedCategory", 0, ORU_SER_OFFSET_SIZE(NetworkConfig, productBasedCategory)),
    SerField(ser_type::kUInt32, "productBasedSecurity", 0, ORU_SER_OFFSET_SIZE(NetworkConfig, productBasedSecurity)),
    SerField(ser_type::kBool, "hasDnsName", 0, ORU_SER_OFFSET_SIZE(NetworkConfig, hasDnsName)),
    SerField(ser_type::kString8, "captivePortal", 0, ORU_SER_OFFSET_SIZE(NetworkConfig, captivePortal)),
    SerEndField()};

}  // namespace

ORU_PUBLISH_SER_OBJECT(NetworkConfig, "NetworkConfig", kNetworkConfigFields);

namespace {

constinit const oru::SerFieldDescriptor kDescriptorForm = oru::SerStructTypeRecord<WiFiDescriptor>();
constinit const oru::SerFieldDescriptor kNetworkConfigForm = oru::SerStructTypeRecord<NetworkConfig>();

// The current network is one embedded descriptor reached through its type record, while
// availableNetworks holds any number of the same structure and therefore goes through the vector
// helper.
constinit const oru::SerFieldDescriptor kBaseFields[] = {
    SerTypedField(WiFiDescriptor_SerObjTraits::eIID, "networkDescriptor", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(WiFiStatisticsBase, networkDescriptor), &kDescriptorForm),
    SerTypedField(NetworkConfig_SerObjTraits::eIID, "networkConfig", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(WiFiStatisticsBase, networkConfig), &kNetworkConfigForm),
    SerField(ser_type::kDateTime, "timeStart", 0, ORU_SER_OFFSET_SIZE(WiFiStatisticsBase, timeStart)),
    SerField(ser_type::kDateTime, "timeEnd", 0, ORU_SER_OFFSET_SIZE(WiFiStatisticsBase, timeEnd)),
    SerField(ser_type::kUInt32, "deviceType", 0, ORU_SER_OFFSET_SIZE(WiFiStatisticsBase, deviceType)),
    SerField(ser_type::kBool, "isPowerSupply", 0, ORU_SER_OFFSET_SIZE(WiFiStatisticsBase, isPowerSupply)),
    SerField(ser_type::kUInt32, "vpnClientStatus", 0, ORU_SER_OFFSET_SIZE(WiFiStatisticsBase, vpnClientStatus)),
    SerVectorField(WiFiDescriptor_SerObjTraits::eIID, "availableNetworks", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(WiFiStatisticsBase, availableNetworks),
                   &oru::SerVectorHelperImpl<oru::vector_t<WiFiDescriptor>>::kHelper),
    SerField(ser_type::kBool, "usersHomeNetwork", 0, ORU_SER_OFFSET_SIZE(WiFiStatisticsBase, usersHomeNetwork)),
    SerEndField()};

}  // namespace

ORU_PUBLISH_SER_OBJECT(WiFiStatisticsBase, "WiFiStatisticsBase", kBaseFields);

namespace {

constinit const oru::SerFieldDescriptor kBaseForm = oru::SerStructTypeRecord<WiFiStatisticsBase>();

// WiFiStatistics adds no members, so its table is a single base entry at offset 0 that spans the
// whole of WiFiStatisticsBase. A member added to the derived structure would need its own entry
// here to be serialised.
constinit const oru::SerFieldDescriptor kStatisticsFields[] = {
    SerTypedField(WiFiStatisticsBase_SerObjTraits::eIID, nullptr, ser_flags::kBaseRecord, 0,
                  static_cast<uint32_t>(sizeof(WiFiStatisticsBase)), &kBaseForm),
    SerEndField()};

constexpr oru::result_t kOutOfMemory = static_cast<oru::result_t>(0x80000041);

// The buffer behind out must hold 32 bytes, as no size is passed. The returned length is ignored
// because SHA-256 has a fixed size. Empty input is valid and gives the digest of zero bytes; a
// failure inside OpenSSL becomes an exception, so a half-made digest is not sent.
void Sha256Of(const std::string& bytes, uint8_t* out) {
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

// The explicit count keeps zero bytes in the input, which a conversion from a C string would cut
// off.
void Sha256Of(const uint8_t* bytes, size_t count, uint8_t* out) {
  Sha256Of(std::string(reinterpret_cast<const char*>(bytes), count), out);
}

std::string Ipv4Bytes(uint32_t address) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(address >> (24 - 8 * i) & 0xFF);
  return bytes;
}

// The record holds IPv6 addresses last byte first, and this restores network order before hashing.
// For 2001:db8::1 the input starts with 01 and ends with 20, and the result starts with 20 01 0D
// B8 and ends with 01.
std::string Ipv6NetworkBytes(const Ipv6Bytes& reversed) {
  std::string bytes(16, '\0');
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<char>(reversed[15 - i]);
  return bytes;
}

}  // namespace

ORU_PUBLISH_SER_OBJECT(WiFiStatistics, "WiFiStatistics", kStatisticsFields);

std::string HexText(const uint8_t* bytes, size_t count) {
  return ::win32::text::HexBytesText(bytes, count, ::win32::text::HexCase::kLower);
}

// Used for the connected network and for each visible one, so the same access point gets the same
// digests in both places. The two id texts must come from HexText in the same form each time,
// since the digests cover their characters.
WiFiDescriptor MakeWiFiDescriptor(const AccessPointInfo& access_point, const std::string& machine_id_text,
                                  const std::string& pcid_text) {
  WiFiDescriptor descriptor;
  descriptor.ssid = access_point.ssid;
  descriptor.authAlgorithms = access_point.authentication;
  descriptor.cipherAlgorithms = access_point.cipher;
  descriptor.signalQuality = access_point.signalQuality;
  // Copied with its length, so a zero byte inside the SSID is hashed as well.
  const std::string ssid(access_point.ssid.data(), access_point.ssid.size());
  // The BSSID is hashed as lower-case text and not as raw bytes: 00 1A 2B 3C 4D 5E goes in as
  // "001a2b3c4d5e". Upper case or separators would change four of the five digests.
  const std::string bssid = HexText(access_point.bssid.data(), access_point.bssid.size());
  zad_common::Md5Hasher md5;
  md5.Update(bssid.data(), bssid.size());
  // The digest can be read only after Final has closed the hash.
  md5.Final();
  std::memcpy(descriptor.bssidMd5, md5.digest().data(), 16);
  Sha256Of(bssid, descriptor.bssidSha256);
  // The parts are joined without separators in a fixed order: machine id, PC id, SSID, BSSID.
  // Another order would yield digests that no longer match those already sent.
  const std::string ids = machine_id_text + pcid_text;
  Sha256Of(ids + ssid, descriptor.machineIdPcIdWithSsid);
  Sha256Of(ids + bssid, descriptor.machineIdPcIdWithBssid);
  Sha256Of(ids + ssid + bssid, descriptor.machineIdPcIdWithSsidAndBssid);
  return descriptor;
}

// Bit 0x001 says that the VPN part was collected, which tells a record with nothing else set from
// the plain 0. With activated settings, general action 0 and a recommendation to use, the result
// is 0x001 + 0x020 + 0x200 + 0x040 = 0x261. User actions other than 1 and 3 add no bit.
uint32_t VpnClientStatus(const WlanStatisticsRecord& record) noexcept {
  if (!record.vpnInfoCollected) return 0;
  uint32_t status = 0x001;
  if (record.settingsActivated) status |= 0x020;
  if (record.userAction == 1) status |= 0x002;
  if (record.userAction == 3) status |= 0x010;
  if (record.vpnConnectedAnyway) status |= 0x004;
  // An automatic connection also counts as a connection, so 0x004 is set here even when
  // vpnConnectedAnyway is false.
  if (record.vpnConnectedAuto) status |= 0x008 | 0x004;
  switch (record.generalAction) {
    case 0:
      status |= 0x200;
      // Shares its bit with general action 2; 0x200 beside it shows that the value came from the
      // recommendation.
      if (record.shouldUseRecommendation) status |= 0x040;
      break;
    case 1: status |= 0x100; break;
    case 2: status |= 0x040; break;
    case 3: status |= 0x080; break;
    default: break;
  }
  return status;
}

// Expects a freshly constructed structure: plain fields are overwritten, but availableNetworks is
// appended to, so a second call on the same object would repeat the networks. The id texts are
// made once and reused for all descriptors.
void FillWiFiStatistics(const WlanStatisticsRecord& record, WiFiStatistics* statistics) {
  const std::string machine_id = HexText(record.machineId.data(), record.machineId.size());
  const std::string pcid = HexText(record.pcId.data(), record.pcId.size());
  statistics->networkDescriptor = MakeWiFiDescriptor(record.accessPoint, machine_id, pcid);

  Ipv4NetworkConfig& v4 = statistics->networkConfig.ipv4Config;
  // An address of 0 is hashed like any other, so the field then holds the digest of four zero
  // bytes and not zeros.
  Sha256Of(Ipv4Bytes(record.ipv4.gateway), v4.gateway);
  Sha256Of(Ipv4Bytes(record.ipv4.subnetMask), v4.subnetMask);
  Sha256Of(Ipv4Bytes(record.ipv4.dhcp), v4.dhcp);
  Sha256Of(Ipv4Bytes(record.ipv4.dns1), v4.dns1);
  Sha256Of(Ipv4Bytes(record.ipv4.dns2), v4.dns2);
  Sha256Of(Ipv4Bytes(record.ipv4.localAddr), v4.localAddr);

  Ipv6NetworkConfig& v6 = statistics->networkConfig.ipv6Config;
  Sha256Of(Ipv6NetworkBytes(record.ipv6.gateway), v6.gateway);
  Sha256Of(Ipv6NetworkBytes(record.ipv6.dhcp), v6.dhcp);
  Sha256Of(Ipv6NetworkBytes(record.ipv6.dns1), v6.dns1);
  Sha256Of(Ipv6NetworkBytes(record.ipv6.dns2), v6.dns2);
  Sha256Of(Ipv6NetworkBytes(record.ipv6.localAddr), v6.localAddr);
  // The prefix length goes in least significant byte first, unlike the IPv4 addresses: 64 is
  // hashed as 40 00 00 00. The shifts fix that order on every machine.
  const uint32_t prefix = record.ipv6.prefixLength;
  const uint8_t prefix_bytes[4] = {static_cast<uint8_t>(prefix), static_cast<uint8_t>(prefix >> 8),
                                   static_cast<uint8_t>(prefix >> 16), static_cast<uint8_t>(prefix >> 24)};
  Sha256Of(prefix_bytes, 4, v6.networkPrefixLength);

  statistics->networkConfig.osBasedCategory = record.osBasedCategory;
  statistics->networkConfig.productBasedCategory = record.productBasedCategory;
  statistics->networkConfig.productBasedSecurity = record.productBasedSecurity;
  statistics->networkConfig.hasDnsName = record.hasDnsName;
  statistics->timeStart = record.timeStart;
  statistics->timeEnd = record.timeEnd;
  statistics->deviceType = record.deviceType;
  statistics->isPowerSupply = record.isPowerSupply;
  statistics->vpnClientStatus = VpnClientStatus(record);
  for (const AccessPointInfo& access_point : record.availableNetworks) {
    statistics->availableNetworks.push_back(MakeWiFiDescriptor(access_point, machine_id, pcid));
  }
  statistics->usersHomeNetwork = record.usersHomeNetwork;
}

oru::result_t SendWiFiStatistics(statistics::IStatisticsSendChecker* checker, const WlanStatisticsRecord& record) {
  try {
    const oru::string16_t name = statistics::StructureName(WiFiStatistics_SerObjTraits::eIID);
    statistics::IStatisticsTransport* raw = nullptr;
    // Zero alone means send; a positive code ends the call just as an error does. A transport
    // handed out along with such an answer is still released, or its reference would leak.
    const oru::result_t asked = checker->NeedToSend(name.data(), static_cast<uint32_t>(name.size()), &raw);
    if (asked != 0) {
      if (raw != nullptr) raw->Release();
      return asked;
    }
    // Takes over the reference that NeedToSend handed out, so it is released on each way out,
    // exceptions included.
    const oru::objptr_t<statistics::IStatisticsTransport> sender(raw);
    WiFiStatistics statistics;
    FillWiFiStatistics(record, &statistics);
    // The holder is given the address of the local structure, which is declared earlier and so
    // outlives it.
    const oru::anydescrptr_holder_t<> structure(&statistics,
                                                oru::SerObjDescriptorImpl<WiFiStatistics>::GetDescriptor(), nullptr);
    return sender->Send(structure);
  } catch (...) {
    return kOutOfMemory;
  }
}

}  // namespace network
