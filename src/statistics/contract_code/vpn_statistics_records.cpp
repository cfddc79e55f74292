/*
 * Describes the VPN statistics records to the serializer through constant field tables, which are
 * then published under the structures' names. Each table pairs a field's type and text name with
 * its offset and size in the C++ structure, and closes with an end record. Two-byte country codes
 * share one helper that presents an in-place array as a vector of fixed length. The settings
 * record nests the three action records as vectors, linked by type id and a matching vector
 * helper.
 */
#include "statistics/public/vpn_statistics_records.h"

namespace statistics::vpn {

namespace {

using oru::SerEndField;
using oru::SerField;
using oru::SerVectorField;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;

// A byte array of N elements in place: it cannot grow or shrink.
template <uint32_t N>
class FixedBytesHelper final : public oru::SerVectorHelper {
 public:
  // Allocates nothing: asking for exactly N elements succeeds and changes nothing, and another
  // count is refused. With N = 2, a count of 3 gives kUnexpected, so a longer list cannot be
  // written past the array.
  oru::result_t resize(void* vector, uint32_t count) const override {
    if (vector == nullptr) return kInvalidArgument;
    return count == N ? 0 : kUnexpected;
  }
  oru::result_t size(void* vector, uint32_t* count) const override {
    if (vector == nullptr || count == nullptr) return kInvalidArgument;
    *count = N;
    return 0;
  }
  // The vector pointer is the address of the first byte itself, not of a container object. For N =
  // 2, index 1 gives the address plus 1, and index 2 is rejected.
  oru::result_t at(void* vector, uint32_t index, void** element) const override {
    if (vector == nullptr || element == nullptr || index >= N) return kInvalidArgument;
    *element = static_cast<uint8_t*>(vector) + index;
    return 0;
  }
  // The elements are plain bytes without a structure descriptor, so a valid call also ends in an
  // error code and leaves the output unwritten.
  oru::result_t element_descriptor(const oru::SerObjDescriptor** descriptor) const override {
    if (descriptor == nullptr) return kInvalidArgument;
    return static_cast<oru::result_t>(0x8000004C);
  }
  // One byte per element, in step with the pointer arithmetic in at().
  oru::result_t element_size(uint32_t* size) const override {
    if (size == nullptr) return kInvalidArgument;
    *size = 1;
    return 0;
  }

 private:
  static constexpr oru::result_t kInvalidArgument = static_cast<oru::result_t>(0x80000046);
  static constexpr oru::result_t kUnexpected = static_cast<oru::result_t>(0x80000040);
};

// One stateless object serves all the tables below. constinit rules out run-time initialization,
// so its address and contents are ready before any dynamic initializer runs.
constinit const FixedBytesHelper<2> kCountryHelper{};

template <class T>
constexpr const oru::SerVectorHelper* VectorOf() noexcept {
  // Points to a static helper made for this element type, so the tables own nothing and nothing
  // has to be freed.
  return &oru::SerVectorHelperImpl<oru::types::vector_t<T>>::kHelper;
}

// The type constant must agree with the member's C++ type, since offset and size alone do not tell
// the serializer how to read the bytes. When a member is added, its record goes before the end
// record; anything after that would not be reached.
constinit const oru::SerFieldDescriptor kPingFields[] = {
    SerField(ser_type::kString8, "id", 0, ORU_SER_OFFSET_SIZE(PingStatistics, id)),
    SerField(ser_type::kString8, "localization", 0, ORU_SER_OFFSET_SIZE(PingStatistics, localization)),
    SerField(ser_type::kString8, "localizationCustomization", 0,
             ORU_SER_OFFSET_SIZE(PingStatistics, localizationCustomization)),
    SerEndField()};

// The url is 16-bit text, unlike the 8-bit localization strings of the other tables. The country
// needs the helper because it is read through the vector interface, with the flag marking it as an
// in-place array.
constinit const oru::SerFieldDescriptor kUrlActionFields[] = {
    SerField(ser_type::kUInt32, "connectionMode", 0, ORU_SER_OFFSET_SIZE(UrlAction, connectionMode)),
    SerField(ser_type::kUInt32, "modificationType", 0, ORU_SER_OFFSET_SIZE(UrlAction, modificationType)),
    SerField(ser_type::kString16, "url", 0, ORU_SER_OFFSET_SIZE(UrlAction, url)),
    SerVectorField(ser_type::kUInt8, "country", ser_flags::kArray, ORU_SER_OFFSET_SIZE(UrlAction, country),
                   &kCountryHelper),
    SerEndField()};

// Two kinds of byte array stand here: networkId is described by offset and size alone, while
// country also carries the helper that reports its length of 2.
constinit const oru::SerFieldDescriptor kWiFiActionFields[] = {
    SerField(ser_type::kUInt32, "modificationType", 0, ORU_SER_OFFSET_SIZE(WiFiAction, modificationType)),
    SerField(ser_type::kUInt32, "connectionMode", 0, ORU_SER_OFFSET_SIZE(WiFiAction, connectionMode)),
    SerField(ser_type::kUInt32, "networkSecurityType", 0, ORU_SER_OFFSET_SIZE(WiFiAction, networkSecurityType)),
    SerField(ser_type::kUInt32, "networkType", 0, ORU_SER_OFFSET_SIZE(WiFiAction, networkType)),
    SerField(ser_type::kString16, "ssid", 0, ORU_SER_OFFSET_SIZE(WiFiAction, ssid)),
    SerField(ser_type::kUInt8, "networkId", ser_flags::kArray, ORU_SER_OFFSET_SIZE(WiFiAction, networkId)),
    SerVectorField(ser_type::kUInt8, "country", ser_flags::kArray, ORU_SER_OFFSET_SIZE(WiFiAction, country),
                   &kCountryHelper),
    SerEndField()};

// Has no text field: an adaptive action is told by its scenario number, where the two tables above
// carry a url or an ssid.
constinit const oru::SerFieldDescriptor kAdaptiveActionFields[] = {
    SerField(ser_type::kUInt32, "scenario", 0, ORU_SER_OFFSET_SIZE(AdaptiveAction, scenario)),
    SerField(ser_type::kUInt32, "modificationType", 0, ORU_SER_OFFSET_SIZE(AdaptiveAction, modificationType)),
    SerField(ser_type::kUInt32, "connectionMode", 0, ORU_SER_OFFSET_SIZE(AdaptiveAction, connectionMode)),
    SerVectorField(ser_type::kUInt8, "country", ser_flags::kArray, ORU_SER_OFFSET_SIZE(AdaptiveAction, country),
                   &kCountryHelper),
    SerEndField()};

// For each vector the type id and the template argument must name the same action type: the id
// tells which structure an element is, and the helper steps through the elements by the C++ type.
// A mismatch would compile and then read the elements with the wrong layout.
constinit const oru::SerFieldDescriptor kSettingsFields[] = {
    SerField(ser_type::kUInt32, "reconnectionModification", 0,
             ORU_SER_OFFSET_SIZE(SettingsStatistics, reconnectionModification)),
    SerVectorField(oru::serids::kUrlAction, "urlActions", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(SettingsStatistics, urlActions), VectorOf<UrlAction>()),
    SerVectorField(oru::serids::kWiFiAction, "wiFiActions", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(SettingsStatistics, wiFiActions), VectorOf<WiFiAction>()),
    SerVectorField(oru::serids::kAdaptiveAction, "adaptiveActions", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(SettingsStatistics, adaptiveActions), VectorOf<AdaptiveAction>()),
    SerField(ser_type::kUInt32, "vulnerableWifiNotification", 0,
             ORU_SER_OFFSET_SIZE(SettingsStatistics, vulnerableWifiNotification)),
    SerField(ser_type::kString8, "localization", 0, ORU_SER_OFFSET_SIZE(SettingsStatistics, localization)),
    SerField(ser_type::kString8, "localizationCustomization", 0,
             ORU_SER_OFFSET_SIZE(SettingsStatistics, localizationCustomization)),
    SerEndField()};

// As with networkId, triggerId is an array without a helper, while exitCountry uses the shared
// two-byte one.
constinit const oru::SerFieldDescriptor kAdaptiveScenarioFields[] = {
    SerField(ser_type::kUInt32, "scenario", 0, ORU_SER_OFFSET_SIZE(AdaptiveScenarioStatistics, scenario)),
    SerField(ser_type::kUInt32, "connectionMode", 0, ORU_SER_OFFSET_SIZE(AdaptiveScenarioStatistics, connectionMode)),
    SerField(ser_type::kUInt32, "userAction", 0, ORU_SER_OFFSET_SIZE(AdaptiveScenarioStatistics, userAction)),
    SerVectorField(ser_type::kUInt8, "exitCountry", ser_flags::kArray,
                   ORU_SER_OFFSET_SIZE(AdaptiveScenarioStatistics, exitCountry), &kCountryHelper),
    SerField(ser_type::kString16, "trigger", 0, ORU_SER_OFFSET_SIZE(AdaptiveScenarioStatistics, trigger)),
    SerField(ser_type::kUInt8, "triggerId", ser_flags::kArray,
             ORU_SER_OFFSET_SIZE(AdaptiveScenarioStatistics, triggerId)),
    SerField(ser_type::kString8, "localization", 0, ORU_SER_OFFSET_SIZE(AdaptiveScenarioStatistics, localization)),
    SerField(ser_type::kString8, "localizationCustomization", 0,
             ORU_SER_OFFSET_SIZE(AdaptiveScenarioStatistics, localizationCustomization)),
    SerEndField()};

}  // namespace

// The tables have to be complete above this point, because each publication refers to its table by
// name. The three action types are published as well as the settings record, which refers to them
// by id.
ORU_PUBLISH_SER_OBJECT(PingStatistics, "PingStatistics", kPingFields);
ORU_PUBLISH_SER_OBJECT(UrlAction, "UrlAction", kUrlActionFields);
ORU_PUBLISH_SER_OBJECT(WiFiAction, "WiFiAction", kWiFiActionFields);
ORU_PUBLISH_SER_OBJECT(AdaptiveAction, "AdaptiveAction", kAdaptiveActionFields);
ORU_PUBLISH_SER_OBJECT(SettingsStatistics, "SettingsStatistics", kSettingsFields);
ORU_PUBLISH_SER_OBJECT(AdaptiveScenarioStatistics, "AdaptiveScenarioStatistics", kAdaptiveScenarioFields);

// The helper has internal linkage, so this is how other source files reach it for country fields
// of their own. The object is static: the pointer stays valid for the life of the module and must
// not be deleted.
const oru::SerVectorHelper* CountryCodeHelper() noexcept { return &kCountryHelper; }

}  // namespace statistics::vpn
