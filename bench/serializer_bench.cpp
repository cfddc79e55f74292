// A round trip of a settings structure of 40 fields through the host's binary
// serializer, as the persistent storage makes it: the size, the bytes into a
// buffer of that size, and the bytes read back into a structure.
//
// The floor is a hand-written encoder of the same fields into a byte vector,
// writing the same bytes (checked before it is timed), and its decoder, which
// checks every name, kind and length as the serializer's reader does and
// reads into a fresh structure that then replaces the target, so that bad
// bytes leave the target alone here too.
#include <benchmark/benchmark.h>

#include <cstring>
#include <utility>
#include <vector>

#include "oru_host/framework/malloc_allocator.h"
#include "oru_host/storage/binary_serializer.h"
#include "oru_host/storage/meta_info_provider.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/serialize_helper.h"

namespace bench_serializer {

// The 40 fields: C++ type, serialized type, name.
#define BENCH_SETTINGS_FIELDS(X)                         \
  X(uint32_t, kUInt32, retryCount)                       \
  X(uint32_t, kUInt32, timeoutSeconds)                   \
  X(uint32_t, kUInt32, updateIntervalMinutes)            \
  X(uint32_t, kUInt32, maxLogSizeKb)                     \
  X(uint32_t, kUInt32, reconnectDelayMs)                 \
  X(uint32_t, kUInt32, connectionAttempts)               \
  X(uint32_t, kUInt32, protocolVersion)                  \
  X(uint32_t, kUInt32, serverPort)                       \
  X(uint32_t, kUInt32, mtu)                              \
  X(uint32_t, kUInt32, keepAliveSeconds)                 \
  X(uint32_t, kUInt32, dnsMode)                          \
  X(uint32_t, kUInt32, killSwitchMode)                   \
  X(uint32_t, kUInt32, notificationMask)                 \
  X(uint32_t, kUInt32, lastErrorCode)                    \
  X(uint16_t, kUInt16, uiLanguage)                       \
  X(uint16_t, kUInt16, themeId)                          \
  X(uint16_t, kUInt16, trayIconStyle)                    \
  X(uint16_t, kUInt16, regionId)                         \
  X(uint64_t, kUInt64, installTime)                      \
  X(uint64_t, kUInt64, lastUpdateCheck)                  \
  X(uint64_t, kUInt64, lastConnected)                    \
  X(uint64_t, kUInt64, trafficLimitBytes)                \
  X(bool, kBool, autoStart)                              \
  X(bool, kBool, autoConnect)                            \
  X(bool, kBool, killSwitchEnabled)                      \
  X(bool, kBool, notifyInsecureWifi)                     \
  X(bool, kBool, sendStatistics)                         \
  X(bool, kBool, showTips)                               \
  X(bool, kBool, useCustomDns)                           \
  X(bool, kBool, splitTunneling)                         \
  X(bool, kBool, startMinimized)                         \
  X(bool, kBool, betaUpdates)                            \
  X(oru::string8_t, kString8, serverName)                \
  X(oru::string8_t, kString8, protocolName)              \
  X(oru::string8_t, kString8, licenseKeyHash)            \
  X(oru::string8_t, kString8, proxyHost)                 \
  X(oru::string16_t, kString16, displayName)             \
  X(oru::string16_t, kString16, customDnsServers)        \
  X(oru::string16_t, kString16, lastServerLocation)      \
  X(oru::string16_t, kString16, supportUrl)

// Expanded from the field list, so the members, the descriptors and the hand-written encoder and
// decoder share one order. X(uint32_t, kUInt32, mtu) becomes "uint32_t mtu{};", and the braces
// make any field that is not assigned zero, false or empty.
struct BenchSettings {
#define BENCH_MEMBER(type, ser, name) type name{};
  BENCH_SETTINGS_FIELDS(BENCH_MEMBER)
#undef BENCH_MEMBER
};
ORU_SER_OBJECT(BenchSettings, 0x5EB05E02);

// One descriptor per row of the list, with the member's name as text and its offset and size,
// closed by an end entry. A field added to the list appears here by itself.
constinit const oru::SerFieldDescriptor kBenchSettingsFields[] = {
#define BENCH_FIELD(type, ser, name) \
  oru::SerField(oru::ser_type::ser, #name, 0, ORU_SER_OFFSET_SIZE(BenchSettings, name)),
    BENCH_SETTINGS_FIELDS(BENCH_FIELD)
#undef BENCH_FIELD
        oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(BenchSettings, "BenchSettings", kBenchSettingsFields);

}  // namespace bench_serializer

namespace {

using bench_serializer::BenchSettings;
using Bytes = std::vector<uint8_t>;

// Must equal the number of rows in the field list: 14 + 4 + 4 + 10 + 4 + 4 = 40. It is written
// into the header and compared on decoding, and nothing derives it from the list.
constexpr uint32_t kFieldCount = 40;
// The kind byte before each value. It tells plain copied bytes from 8-bit and 16-bit text, and the
// reader refuses a value whose kind is not the one its field expects.
constexpr uint8_t kRaw = 1;
constexpr uint8_t kText8 = 2;
constexpr uint8_t kText16 = 3;

// Five of the flags, killSwitchEnabled among them, are not assigned and stay false, so both flag
// values occur in the data.
BenchSettings MakeSettings() {
  BenchSettings s;
  s.retryCount = 3;
  s.timeoutSeconds = 30;
  s.updateIntervalMinutes = 240;
  s.maxLogSizeKb = 10240;
  s.reconnectDelayMs = 1500;
  s.connectionAttempts = 5;
  s.protocolVersion = 2;
  s.serverPort = 443;
  s.mtu = 1420;
  s.keepAliveSeconds = 25;
  s.dnsMode = 1;
  s.killSwitchMode = 2;
  s.notificationMask = 0xFF00FF;
  s.lastErrorCode = 0x80000046;
  s.uiLanguage = 1033;
  s.themeId = 2;
  s.trayIconStyle = 1;
  s.regionId = 44;
  s.installTime = 133000000000000000ull;
  s.lastUpdateCheck = 133100000000000000ull;
  s.lastConnected = 133200000000000000ull;
  s.trafficLimitBytes = 10ull << 30;
  s.autoStart = true;
  s.autoConnect = true;
  s.notifyInsecureWifi = true;
  s.sendStatistics = true;
  s.useCustomDns = true;
  s.serverName = oru::string8_t("de-fra-014.example.test");
  s.protocolName = oru::string8_t("wireguard");
  s.licenseKeyHash = oru::string8_t("5f933566e6a228758725650790720349");
  s.proxyHost = oru::string8_t("");
  s.displayName = oru::string16_t(u"Frankfurt am Main");
  s.customDnsServers = oru::string16_t(u"192.0.2.53;198.51.100.53");
  s.lastServerLocation = oru::string16_t(u"Germany");
  s.supportUrl = oru::string16_t(u"https://support.example.test/vpn");
  return s;
}

// --- the floor's hand-written encoder and decoder ---

void PutU16(Bytes& out, uint16_t v) {
  // The position is kept as an offset, not a pointer, because resize may move the buffer. The copy
  // goes through memcpy since that position need not be aligned; the bytes are in the machine's
  // own order.
  const size_t at = out.size();
  out.resize(at + 2);
  std::memcpy(out.data() + at, &v, 2);
}
void PutU32(Bytes& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &v, 4);
}
void PutBytes(Bytes& out, const void* p, size_t n) {
  const size_t at = out.size();
  out.resize(at + n);
  // An empty string may come with a null data pointer, which memcpy must not be given even for
  // zero bytes.
  if (n != 0) std::memcpy(out.data() + at, p, n);
}
void PutName(Bytes& out, const char* name, uint16_t length) {
  // A two-byte length and then the characters without a terminator: "mtu" takes 5 bytes.
  PutU16(out, length);
  PutBytes(out, name, length);
}

// Fixed-size fields: kind, four-byte length, then the bytes of the value, so a uint32_t takes 1 +
// 4 + 4 = 9 bytes and a bool 6. The string overloads below win over this template, which would
// otherwise copy the string object itself instead of its text.
template <class T>
void PutValue(Bytes& out, const T& v) {
  out.push_back(kRaw);
  PutU32(out, sizeof(T));
  PutBytes(out, &v, sizeof(T));
}
void PutValue(Bytes& out, const oru::string8_t& v) {
  out.push_back(kText8);
  PutU32(out, v.size());
  PutBytes(out, v.data(), v.size());
}
void PutValue(Bytes& out, const oru::string16_t& v) {
  out.push_back(kText16);
  // The length counts bytes, not characters: u"Germany" has 7 units and is written as 14.
  PutU32(out, v.size() * 2);
  PutBytes(out, v.data(), v.size() * 2);
}

void Encode(const BenchSettings& s, Bytes& out) {
  // Clearing keeps the capacity, so once the buffer has grown, later iterations encode without
  // allocating.
  out.clear();
  out.reserve(1024);
  // The length is given explicitly because the signature itself contains a zero byte. With the id
  // and the field count the header is 12 bytes.
  PutBytes(out, "ZB\1\0", 4);
  PutU32(out, bench_serializer::BenchSettings_SerObjTraits::eIID);
  PutU32(out, kFieldCount);
// sizeof of the name's literal includes the terminator, hence the minus one: "mtu" gives 4 - 1 =
// 3. The length is known at compile time, so no strlen is timed.
#define BENCH_PUT(type, ser, name)                                     \
  PutName(out, #name, static_cast<uint16_t>(sizeof(#name) - 1));       \
  PutValue(out, s.name);
  BENCH_SETTINGS_FIELDS(BENCH_PUT)
#undef BENCH_PUT
}

// A cursor over the encoded bytes, with p never past end. A failed read may leave p in the middle
// of a field, so the caller has to stop at the first false, as Decode does.
struct Reader {
  const uint8_t* p;
  const uint8_t* end;

  bool Take(void* out, size_t n) {
    // Compares with the bytes that remain rather than forming p + n, which could point beyond the
    // buffer.
    if (static_cast<size_t>(end - p) < n) return false;
    std::memcpy(out, p, n);
    p += n;
    return true;
  }
  bool Name(const char* name, size_t length) {
    uint16_t n = 0;
    // The length is compared before the characters, and the remaining bytes are checked before
    // memcmp reads them.
    if (!Take(&n, 2) || n != length || static_cast<size_t>(end - p) < n || std::memcmp(p, name, n) != 0)
      return false;
    p += n;
    return true;
  }
  // The value's kind and payload length.
  bool Head(uint8_t kind, uint32_t* length) {
    uint8_t k = 0;
    // Leaves p at the start of the payload and guarantees that the whole payload is present. The
    // string readers below rely on this when they read n bytes without a check of their own.
    return Take(&k, 1) && k == kind && Take(length, 4) && static_cast<size_t>(end - p) >= *length;
  }
  template <class T>
  bool Value(T& v) {
    uint32_t n = 0;
    // The stored length must match the type exactly; a four-byte value is refused for a uint16_t
    // field rather than cut short.
    return Head(kRaw, &n) && n == sizeof(T) && Take(&v, sizeof(T));
  }
  bool Value(oru::string8_t& v) {
    uint32_t n = 0;
    if (!Head(kText8, &n)) return false;
    v.assign(reinterpret_cast<const char*>(p), n);
    p += n;
    return true;
  }
  bool Value(oru::string16_t& v) {
    uint32_t n = 0;
    // An odd byte count cannot be whole 16-bit units and is refused; 14 bytes become 7 units.
    if (!Head(kText16, &n) || n % 2 != 0) return false;
    // The units need no initial value, since the copy on the next line overwrites all of them.
    v.resize_no_fill(n / 2);
    std::memcpy(v.data(), p, n);
    p += n;
    return true;
  }
};

bool Decode(const Bytes& in, BenchSettings& target) {
  Reader r{in.data(), in.data() + in.size()};
  uint8_t signature[4];
  uint32_t serid = 0;
  uint32_t count = 0;
  // The tests run from left to right and stop at the first failure, so the id and the count are
  // compared only after they have been read.
  if (!r.Take(signature, 4) || std::memcmp(signature, "ZB\1\0", 4) != 0 || !r.Take(&serid, 4) ||
      serid != bench_serializer::BenchSettings_SerObjTraits::eIID || !r.Take(&count, 4) || count != kFieldCount)
    return false;
  BenchSettings fresh;
// Fields must arrive in the order of the list; a missing, renamed or reordered one ends the
// decoding with false.
#define BENCH_GET(type, ser, name) \
  if (!r.Name(#name, sizeof(#name) - 1) || !r.Value(fresh.name)) return false;
  BENCH_SETTINGS_FIELDS(BENCH_GET)
#undef BENCH_GET
  if (r.p != r.end) return false;
  // Reached only when each field was read and no bytes are left over, so a failure on the way has
  // not touched the target.
  target = std::move(fresh);
  return true;
}

// --- the benchmarks ---

oru::anydescrptr_holder_t<> View(BenchSettings& settings) {
  // The holder refers to the caller's structure, which must therefore outlive it. Later changes to
  // the structure are seen through the same view.
  return oru::anydescrptr_holder_t<>(&settings, oru::SerObjDescriptorImpl<BenchSettings>::GetDescriptor(), nullptr);
}

struct SerializerSetting {
  SerializerSetting() {
    // The member initialisers below have already run when this body starts, so the allocator and
    // the provider exist. They are declared before the serializer, which is thus destroyed before
    // them.
    const auto factory = oru_host::BinarySerializerFactory::Create(allocator.get(), provider.get());
    ok = factory->CreateBinarySerializer(0, 1, 1, serializer.put()) >= 0;
  }

  oru::objptr_t<oru_host::MallocAllocator> allocator = oru_host::MallocAllocator::Create();
  oru::objptr_t<oru_host::MetaInfoProvider> provider = oru_host::MetaInfoProvider::Create();
  oru::objptr_t<oru::IBinarySerializer2> serializer;
  bool ok = false;
};

void BM_SerializerRoundTrip(benchmark::State& state) {
  SerializerSetting setting;
  if (!setting.ok) return state.SkipWithError("no serializer");
  BenchSettings source = MakeSettings();
  BenchSettings target;
  oru::anydescrptr_holder_t<> in = View(source);
  oru::anydescrptr_holder_t<> out = View(target);
  oru::IBinarySerializer2* serializer = setting.serializer.get();
  oru::blob_t bytes;
  for (auto _ : state) {
    // Changes one field per iteration, so each round trip has a new value to carry and the check
    // after the loop can notice a stale target: from 3, after 1000 iterations both sides must hold
    // 1003.
    ++source.retryCount;
    uint32_t size = 0;
    // A fresh holder for each iteration, so no error object is carried over from an earlier one.
    oru::objptr_t<oru::ISerializationError> error;
    if (serializer->CalculateBufferSize(in, oru::SerializationContext{}, &size, error.put()) < 0)
      return state.SkipWithError("CalculateBufferSize failed");
    bytes.resize(size);
    // Passed by pointer, so the serializer can move its end; the read below goes up to that end
    // and not to the end of the buffer.
    oru::byte_range_t range{bytes.data(), bytes.data() + bytes.size()};
    if (serializer->Serialize(in, 0, oru::SerializationContext{}, &range, error.put()) < 0)
      return state.SkipWithError("Serialize failed");
    const oru::blob_range_t read{bytes.data(), range.end};
    if (serializer->Deserialize(&out, oru::SerializationContext{}, read, error.put()) < 0)
      return state.SkipWithError("Deserialize failed");
    benchmark::DoNotOptimize(target.retryCount);
  }
  // Compares the changed field only; the other 39 are not checked here.
  if (target.retryCount != source.retryCount) state.SkipWithError("the round trip lost a field");
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_SerializerRoundTrip);

void BM_HandWrittenRoundTrip(benchmark::State& state) {
  SerializerSetting setting;
  BenchSettings source = MakeSettings();
  BenchSettings target;
  Bytes bytes;
  {
    // The floor writes what the serializer writes.
    Bytes expected;
    // Needs only the provider of the setting, not the serializer. This block runs before the timed
    // loop, so the comparison costs the floor nothing.
    oru_host::binary_format::Write(&source, oru::SerObjDescriptorImpl<BenchSettings>::GetDescriptor(),
                                   setting.provider.get(), &expected);
    Encode(source, bytes);
    if (bytes != expected) return state.SkipWithError("the hand-written bytes differ from the serializer's");
  }
  for (auto _ : state) {
    ++source.retryCount;
    Encode(source, bytes);
    // Decoding into the same target each time includes the cost of replacing its old strings.
    if (!Decode(bytes, target)) return state.SkipWithError("Decode failed");
    benchmark::DoNotOptimize(target.retryCount);
  }
  if (target.retryCount != source.retryCount) state.SkipWithError("the round trip lost a field");
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_HandWrittenRoundTrip);

}  // namespace
