// The host's report database (IReportDb 0xBD7DEE72) on SQLite: named
// databases whose objects are found by a byte key and hold one piece of data
// per kind. A file path keeps everything across restarts ("reports.db" in
// the data folder; WAL, one transaction per write call); ":memory:" keeps it
// for the object's life. Answers in the older framework's codes: 0x800000C2
// for a database not opened with InitDB, 0x800000C5 for a missing object or
// piece of data, 0x80000044 (the size needed in *size) for a short buffer.
// Any slot can be made to answer a chosen code on demand.
//
// The same object is the report service's cleaner (0x62D637D8: Clean of one
// database, named by the request as 8-bit text, and CleanAll of every
// object) and its settings (0x34DE617B: where the database lies).
//
// Host object: not part of the module object count. Thread-safe (one
// connection under a lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/public/product_life_cycle_interfaces.h"
#include "diagnostics/public/report_cleaner.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

struct sqlite3;

namespace oru_host {

class ReportDbHost final
    : public oru::UncountedObjectImpl<bl_lib::IReportDb, product::subsystem::reporting::IReportCleaner,
                                      product::subsystem::reporting::IReportServiceSettings> {
 public:
  // Null when the database cannot be opened or prepared, with *failure
  // (when given) saying why, naming the file ("reports.db cannot be
  // written: no space left on the device", a refusal's cause).
  static oru::objptr_t<ReportDbHost> Open(const std::string& path, std::string* failure = nullptr);

  oru::result_t InitDB(const char* name, uint32_t create) override;
  oru::result_t Reserved4() override;
  oru::result_t WriteObjectData(uint64_t object_id, const void* buffer, uint32_t size, uint32_t kind) override;
  oru::result_t ReadObjectData(uint64_t object_id, void* buffer, uint32_t buffer_size, uint32_t* size,
                               uint32_t kind) override;
  oru::result_t Reserved7() override;
  oru::result_t Reserved8() override;
  oru::result_t Reserved9() override;
  oru::result_t Reserved10() override;
  oru::result_t FindObject(const char* name, uint32_t reserved1, uint32_t reserved2, const void* key,
                           uint32_t key_size, uint32_t create, uint32_t reserved3, uint64_t* object_id) override;
  oru::result_t GetObjectCount(const char* name, uint64_t* count, uint32_t reserved1, uint32_t reserved2) override;
  oru::result_t SetSettingA(const char* name, uint32_t value) override;
  oru::result_t SetSettingB(const char* name, uint32_t value) override;
  oru::result_t Reserved15() override;
  oru::result_t Reserved16() override;
  oru::result_t SetSettingC(const char* name, uint32_t low, uint32_t high) override;

  // IReportCleaner: `request` is the name of the database to empty.
  oru::result_t Clean(const void* request) override;
  oru::result_t CleanAll() override;
  // IReportServiceSettings: Reserved3..5 answer 0x80000043.
  oru::result_t Reserved3() override;
  oru::result_t Reserved5() override;
  oru::result_t GetCurrentDatabasePath(oru::string16_t* path) override;

  // Slot `slot` answers `code` from now on (0: works again).
  void FailSlot(uint32_t slot, oru::result_t code);
  // Writes the write-ahead log into the database file; 0 or SQLite's code.
  int Checkpoint();
  // The settings last given to `name` (absent: never set).
  struct Settings {
    std::optional<uint32_t> a;
    std::optional<uint32_t> b;
    std::optional<uint64_t> c;
  };
  Settings SettingsOf(const std::string& name) const;
  // Calls of slot `slot` (the cleaner's slots 3 and 5 as 103 and 105, the
  // settings' slot 6 as 206).
  uint32_t Calls(uint32_t slot) const;

 private:
  ReportDbHost(sqlite3* db, std::string path) noexcept : m_db(db), m_path(std::move(path)) {}
  ~ReportDbHost() override;

  // Counts the call; the injected failure of `slot`, else 0.
  oru::result_t Enter(uint32_t slot);
  bool Opened(const char* name) const;
  oru::result_t SetSetting(const char* name, const char* column, uint64_t value);

  mutable std::mutex m_mutex;
  sqlite3* m_db;
  const std::string m_path;
  std::set<std::string> m_opened;
  std::map<uint32_t, oru::result_t> m_failures;
  std::map<uint32_t, uint32_t> m_calls;
};

// Opens the database at `path` and registers it under 0xBD7DEE72, 0x62D637D8
// and 0x34DE617B; 0, the registration's failure, or 0x80000040 when it
// cannot be opened (why in *failure, when given). `out` (when given)
// receives it.
oru::result_t RegisterReportDb(ServiceLocator& locator, const std::string& path,
                               oru::objptr_t<ReportDbHost>* out = nullptr, std::string* failure = nullptr);

}  // namespace oru_host
