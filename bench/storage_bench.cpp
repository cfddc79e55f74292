// The business logic's persistent storage over the host's registry database.
//
// Set of a changed value writes through to registry.db at once: a 32-bit
// value, and a settings structure whose bytes take 1 KiB. The floor is a raw
// SQLite upsert of the same bytes into a table of the same shape, on a
// database of the same settings (WAL, synchronous=FULL) in the same folder,
// its prepared statement reused: one durable transaction per write, as the
// path's.
//
// Get of a value already read, through the value object a logic holds (its
// lock, its value) and through the storage by key (the storage's cache of
// value objects); the floor is a std::unordered_map find of the same key.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/binary_serializer.h"
#include "oru_host/storage/meta_info_provider.h"
#include "oru_host/storage/storage_components.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/serialize_helper.h"

namespace bench_storage {

// A settings structure of 1 KiB once written.
struct BenchSettings {
  uint32_t revision = 0;
  uint32_t flags = 0x15;
  uint64_t stamp = 133000000000000000ull;
  bool enabled = true;
  oru::string8_t name;
  uint8_t payload[928] = {};
};
ORU_SER_OBJECT(BenchSettings, 0x5EB05E01);

constinit const oru::SerFieldDescriptor kBenchSettingsFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "revision", 0, ORU_SER_OFFSET_SIZE(BenchSettings, revision)),
    oru::SerField(oru::ser_type::kUInt32, "flags", 0, ORU_SER_OFFSET_SIZE(BenchSettings, flags)),
    oru::SerField(oru::ser_type::kUInt64, "stamp", 0, ORU_SER_OFFSET_SIZE(BenchSettings, stamp)),
    oru::SerField(oru::ser_type::kBool, "enabled", 0, ORU_SER_OFFSET_SIZE(BenchSettings, enabled)),
    oru::SerField(oru::ser_type::kString8, "name", 0, ORU_SER_OFFSET_SIZE(BenchSettings, name)),
    oru::SerField(oru::ser_type::kUInt8, "payload", oru::ser_flags::kArray, ORU_SER_OFFSET_SIZE(BenchSettings, payload)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(BenchSettings, "BenchSettings", kBenchSettingsFields);

}  // namespace bench_storage

namespace {

using bench_storage::BenchSettings;
using oru::objptr_t;
using oru::variant_t;

constexpr const char* kPath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";
const std::string kNode = "Bench";
const std::string kCounter = "Counter";
const std::string kSettings = "Settings";

oru::anydescrptr_holder_t<> View(BenchSettings& settings) {
  return oru::anydescrptr_holder_t<>(&settings, oru::SerObjDescriptorImpl<BenchSettings>::GetDescriptor(), nullptr);
}

BenchSettings MakeSettings() {
  BenchSettings settings;
  settings.name = oru::string8_t("the settings of a benchmark, long enough to be a real name");
  for (size_t i = 0; i < sizeof settings.payload; ++i) settings.payload[i] = static_cast<uint8_t>(i * 7);
  return settings;
}

// The host's storages over a fresh data folder, the production tracer level
// (700) with its lines dropped.
struct StorageSetting {
  StorageSetting()
      : locator(oru_host::CreateMinimalLocator(700, [](uint32_t, std::string_view line) {
          benchmark::DoNotOptimize(line.data());
        })) {
    ok = oru_host::RegisterStorageComponents(*locator, folder.path()) >= 0 &&
         bl::OpenPersistentStorageAt(locator.get(), kPath, storage.put()) >= 0;
  }
  ~StorageSetting() {
    storage.reset();
    locator->Clear();
  }

  oru::test::TempFolder folder;
  objptr_t<oru_host::ServiceLocator> locator;
  objptr_t<bl::IPersistentStorage> storage;
  bool ok = false;
};

// A database of the registry's settings and shape with one upsert prepared.
class RawUpsert {
 public:
  explicit RawUpsert(const std::string& file) {
    ok = sqlite3_open(file.c_str(), &m_db) == SQLITE_OK &&
         sqlite3_exec(m_db,
                      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"
                      "CREATE TABLE reg_keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                      "  parent INTEGER REFERENCES reg_keys(id) ON DELETE CASCADE,"
                      "  name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));"
                      "CREATE TABLE reg_values(key INTEGER NOT NULL REFERENCES reg_keys(id) ON DELETE CASCADE,"
                      "  name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB NOT NULL,"
                      "  tag INTEGER, UNIQUE(key, name));"
                      "INSERT INTO reg_keys(id, parent, name) VALUES(1, NULL, 'Bench');",
                      nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v3(m_db,
                            "INSERT INTO reg_values(key, name, type, data, tag) VALUES(?1, ?2, ?3, ?4, ?5) "
                            "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data, "
                            "tag = excluded.tag",
                            -1, SQLITE_PREPARE_PERSISTENT, &m_upsert, nullptr) == SQLITE_OK;
  }
  ~RawUpsert() {
    sqlite3_finalize(m_upsert);
    sqlite3_close(m_db);
  }

  // One autocommitted upsert: its own durable transaction.
  bool Write(const std::string& name, int64_t type, const void* data, int size, int64_t tag) {
    sqlite3_bind_int64(m_upsert, 1, 1);
    sqlite3_bind_text(m_upsert, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_int64(m_upsert, 3, type);
    sqlite3_bind_blob(m_upsert, 4, data, size, SQLITE_STATIC);
    sqlite3_bind_int64(m_upsert, 5, tag);
    const bool done = sqlite3_step(m_upsert) == SQLITE_DONE;
    sqlite3_reset(m_upsert);
    return done;
  }

  bool ok = false;

 private:
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_upsert = nullptr;
};

// The bytes the storage writes for a settings structure: the serializer's.
std::vector<uint8_t> SerializedSettings(BenchSettings& settings) {
  const auto provider = oru_host::MetaInfoProvider::Create();
  std::vector<uint8_t> bytes;
  oru_host::binary_format::Write(&settings, oru::SerObjDescriptorImpl<BenchSettings>::GetDescriptor(),
                                 provider.get(), &bytes);
  return bytes;
}

void BM_PersistentSetValue(benchmark::State& state) {
  StorageSetting setting;
  if (!setting.ok) return state.SkipWithError("no persistent storage");
  const objptr_t<bl::IPersistentValue> value(setting.storage->GetValue(kNode, kCounter, variant_t(uint32_t{0})));
  uint32_t counter = 0;
  for (auto _ : state) {
    if (value->Set(variant_t(++counter)) != oru::sOk) return state.SkipWithError("Set failed");
  }
  state.counters["bytes"] = 4;
}
BENCHMARK(BM_PersistentSetValue)->UseRealTime();

void BM_RawUpsertValue(benchmark::State& state) {
  oru::test::TempFolder folder;
  RawUpsert raw(folder.File("floor.db"));
  if (!raw.ok) return state.SkipWithError("no database");
  uint32_t counter = 0;
  for (auto _ : state) {
    ++counter;
    // REG_DWORD, the value's 4 bytes, the 32-bit tag.
    if (!raw.Write(kCounter, 4, &counter, 4, variant_t::kUInt32)) return state.SkipWithError("upsert failed");
  }
  state.counters["bytes"] = 4;
}
BENCHMARK(BM_RawUpsertValue)->UseRealTime();

void BM_PersistentSetStructure(benchmark::State& state) {
  StorageSetting setting;
  if (!setting.ok) return state.SkipWithError("no persistent storage");
  BenchSettings settings = MakeSettings();
  const objptr_t<bl::IPersistentStructure> value(setting.storage->GetStructure(kNode, kSettings, View(settings)));
  for (auto _ : state) {
    ++settings.revision;
    if (value->Set(View(settings)) != oru::sOk) return state.SkipWithError("Set failed");
  }
  state.counters["bytes"] = static_cast<double>(SerializedSettings(settings).size());
}
BENCHMARK(BM_PersistentSetStructure)->UseRealTime();

void BM_RawUpsertStructure(benchmark::State& state) {
  oru::test::TempFolder folder;
  RawUpsert raw(folder.File("floor.db"));
  if (!raw.ok) return state.SkipWithError("no database");
  BenchSettings settings = MakeSettings();
  std::vector<uint8_t> bytes = SerializedSettings(settings);
  // Where the revision sits: after the signature, serid, count, and the
  // field's name length, name, kind and length.
  const size_t revision_at = 4 + 4 + 4 + 2 + std::strlen("revision") + 1 + 4;
  uint32_t revision = 0;
  for (auto _ : state) {
    ++revision;
    std::memcpy(bytes.data() + revision_at, &revision, 4);
    // REG_BINARY, the structure's bytes, the blob tag.
    if (!raw.Write(kSettings, 3, bytes.data(), static_cast<int>(bytes.size()), variant_t::kBlob))
      return state.SkipWithError("upsert failed");
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_RawUpsertStructure)->UseRealTime();

void BM_PersistentGetHeld(benchmark::State& state) {
  StorageSetting setting;
  if (!setting.ok) return state.SkipWithError("no persistent storage");
  bl::PersistentParam<uint32_t> param;
  param.Create(setting.storage.get(), kNode, kCounter, 7);
  for (auto _ : state) {
    uint32_t value = param.Get();
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_PersistentGetHeld);

void BM_PersistentGetByKey(benchmark::State& state) {
  StorageSetting setting;
  if (!setting.ok) return state.SkipWithError("no persistent storage");
  const variant_t fallback(uint32_t{7});
  // Read once: the storage keeps the value object.
  const objptr_t<bl::IPersistentValue> held(setting.storage->GetValue(kNode, kCounter, fallback));
  bl::IPersistentStorage* storage = setting.storage.get();
  for (auto _ : state) {
    bl::IPersistentValue* value = storage->GetValue(kNode, kCounter, fallback);
    uint32_t read = value->Get().get<uint32_t>();
    benchmark::DoNotOptimize(read);
    value->Release();
  }
}
BENCHMARK(BM_PersistentGetByKey);

void BM_UnorderedMapFind(benchmark::State& state) {
  std::unordered_map<std::string, variant_t> values;
  values.emplace(kNode + "\\" + kCounter, variant_t(uint32_t{7}));
  const std::string key = kNode + "\\" + kCounter;
  for (auto _ : state) {
    const auto it = values.find(key);
    uint32_t read = it->second.get<uint32_t>();
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_UnorderedMapFind);

}  // namespace
