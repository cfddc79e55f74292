#include "win32/files/msi.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "win32/files/file_replace.h"
#include "win32/files/files.h"
#include "win32/files/private_folders.h"
#include "win32/security/identity_internal.h"
#include "win32/system/call_faults.h"

namespace win32 {

namespace {

constexpr UINT kBadHandle = 6;
constexpr UINT kBadArgument = 87;
constexpr UINT kOpenFailed = 110;
constexpr UINT kMoreData = 234;
constexpr UINT kNoMoreItems = 259;
constexpr UINT kUnknownProduct = 1605;
constexpr UINT kUnknownProperty = 1608;
constexpr UINT kBadQuerySyntax = 1615;
constexpr UINT kPackageOpenFailed = 1619;
constexpr UINT kVtLpstr = 30;
constexpr UINT kVtEmpty = 0;

using detail::Utf16ToUtf8;
using detail::Utf8ToUtf16;

struct Database {
  sqlite3* db = nullptr;
  ~Database() {
    if (db != nullptr) sqlite3_close(db);
  }
};

struct Summary {
  std::map<UINT, std::u16string> properties;
};

using Field = std::variant<std::monostate, int, std::u16string>;

struct Record {
  std::vector<Field> fields;  // 0 .. count
};

struct View {
  std::shared_ptr<Database> database;
  sqlite3_stmt* statement = nullptr;
  bool executed = false;
  ~View() {
    if (statement != nullptr) sqlite3_finalize(statement);
  }
};

using Object = std::variant<std::shared_ptr<Database>, std::shared_ptr<Summary>, std::shared_ptr<View>,
                            std::shared_ptr<Record>>;

struct State {
  std::mutex mutex;
  std::map<MSIHANDLE, Object> handles;
  MSIHANDLE next = 1;
  std::string store_folder;
  std::map<std::u16string, UINT> apply_results;
  bool ui_refused = false;
  int ui_level = 5;  // INSTALLUILEVEL_FULL
  std::u16string log_path;
  DWORD log_mode = 0;
  DWORD log_attributes = 0;
  // Installed products by upgrade code, in listing order.
  std::map<std::u16string, std::vector<std::u16string>> related;
  std::map<std::u16string, std::map<std::u16string, std::u16string>> products;
  std::map<std::u16string, uint32_t> related_delays;
  uint32_t related_calls = 0;
};

State& S() {
  static State* state = new State();
  return *state;
}

MSIHANDLE AddLocked(Object object) {
  State& s = S();
  const MSIHANDLE handle = s.next++;
  s.handles.emplace(handle, std::move(object));
  return handle;
}

template <class T>
std::shared_ptr<T> FindLocked(MSIHANDLE handle) {
  const auto it = S().handles.find(handle);
  if (it == S().handles.end()) return nullptr;
  const auto* held = std::get_if<std::shared_ptr<T>>(&it->second);
  return held != nullptr ? *held : nullptr;
}

// The installer's buffer protocol: `length` in is the buffer's size in
// characters, out the text's length.
UINT CopyOut(const std::u16string& text, char16_t* buffer, DWORD* length) {
  if (length == nullptr) return buffer == nullptr ? 0 : kBadArgument;
  const DWORD size = *length;
  *length = static_cast<DWORD>(text.size());
  if (buffer == nullptr || size <= text.size()) {
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    return kMoreData;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = 0;
  return 0;
}

std::string StoreFolderLocked() {
  State& s = S();
  if (s.store_folder.empty()) {
    const char* data = ::getenv("XDG_DATA_HOME");
    s.store_folder = data != nullptr && data[0] == '/' ? std::string(data) + "/ztr-installer" : RuntimeFolder("ztr-installer");
  }
  if (ReadyPrivateFolder(s.store_folder, "the installer's store") != 0) return std::string();
  return s.store_folder;
}

// The store database, open for one call.
struct Store {
  sqlite3* db = nullptr;
  Store() {
    const std::string folder = StoreFolderLocked();
    if (folder.empty()) return;
    const std::string path = folder + "/installer.db";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
      return;
    }
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS applied(id INTEGER PRIMARY KEY AUTOINCREMENT, product TEXT, patch TEXT,"
                 " local_package TEXT, UNIQUE(product, patch))",
                 nullptr, nullptr, nullptr);
  }
  ~Store() {
    if (db != nullptr) sqlite3_close(db);
  }
};

std::u16string ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text != nullptr ? Utf8ToUtf16(reinterpret_cast<const char*>(text)) : std::u16string();
}

UINT OpenPackage(const std::string& native, sqlite3** db) {
  *db = nullptr;
  const std::string uri = native;
  if (sqlite3_open_v2(uri.c_str(), db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(*db);
    *db = nullptr;
    return kOpenFailed;
  }
  // A file that is no database fails here rather than at the first query.
  if (sqlite3_exec(*db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(*db);
    *db = nullptr;
    return kOpenFailed;
  }
  return 0;
}

bool ReadPatchFacts(sqlite3* db, std::u16string* patch, std::vector<std::u16string>* products) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT Value FROM _SummaryInformation WHERE PropertyId=9", -1, &statement, nullptr) !=
      SQLITE_OK) {
    return false;
  }
  const bool found = sqlite3_step(statement) == SQLITE_ROW;
  if (found) *patch = ColumnText(statement, 0).substr(0, 38);
  sqlite3_finalize(statement);
  if (!found || patch->size() != 38) return false;
  if (sqlite3_prepare_v2(db, "SELECT DISTINCT ProductCode FROM MsiPatchSequence", -1, &statement, nullptr) ==
      SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) products->push_back(ColumnText(statement, 0));
    sqlite3_finalize(statement);
  }
  if (products->empty()) products->push_back(std::u16string());
  return true;
}

// The store's copy is made whole beside its name and only then takes it, so
// that neither a crash nor a full disk leaves a torn package under it.
bool CopyFileNoFollow(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string temporary;
  int error = 0;
  const int out = CreateTemporaryBeside(to, 0600, &temporary, &error);
  if (out < 0) {
    ::close(in);
    return false;
  }
  char buffer[8192];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 || ::write(out, buffer, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  ::close(in);
  if (ok && ::fsync(out) != 0) ok = false;
  ::close(out);
  if (ok && CommitReplace(temporary, to) != 0) ok = false;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

void WriteLogLocked(const std::string& line) {
  State& s = S();
  if (s.log_path.empty() || s.log_mode == 0) return;
  const std::string native = ToNativePath(s.log_path.c_str());
  if (native.empty()) return;
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | ((s.log_attributes & 1) != 0 ? O_APPEND : O_TRUNC);
  const int fd = ::open(native.c_str(), flags, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

UINT MsiEnableLogW(DWORD mode, const char16_t* path, DWORD attributes) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiEnableLogW", &error)) return error;
  std::lock_guard lock(S().mutex);
  S().log_mode = mode;
  S().log_path = path != nullptr ? path : u"";
  S().log_attributes = attributes;
  return 0;
}

UINT MsiEnumPatchesW(const char16_t* product, DWORD index, char16_t* patch, char16_t* transforms,
                     DWORD* transforms_length) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiEnumPatchesW", &error)) return error;
  if (product == nullptr || patch == nullptr) return kBadArgument;
  std::lock_guard lock(S().mutex);
  Store store;
  if (store.db == nullptr) return kOpenFailed;
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(store.db, "SELECT patch FROM applied WHERE product=? ORDER BY id LIMIT 1 OFFSET ?", -1,
                     &statement, nullptr);
  const std::string code = Utf16ToUtf8(product);
  sqlite3_bind_text(statement, 1, code.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(statement, 2, index);
  UINT rc = kNoMoreItems;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    const std::u16string found = ColumnText(statement, 0);
    std::memcpy(patch, found.data(), std::min<size_t>(found.size(), 38) * sizeof(char16_t));
    patch[std::min<size_t>(found.size(), 38)] = 0;
    rc = 0;
    if (transforms != nullptr && transforms_length != nullptr) rc = CopyOut(u"", transforms, transforms_length);
  }
  sqlite3_finalize(statement);
  return rc;
}

UINT MsiGetPatchInfoW(const char16_t* patch, const char16_t* property, char16_t* value, DWORD* length) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiGetPatchInfoW", &error)) return error;
  if (patch == nullptr || property == nullptr) return kBadArgument;
  std::lock_guard lock(S().mutex);
  Store store;
  if (store.db == nullptr) return kOpenFailed;
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(store.db, "SELECT local_package FROM applied WHERE patch=? ORDER BY id LIMIT 1", -1, &statement,
                     nullptr);
  const std::string code = Utf16ToUtf8(patch);
  sqlite3_bind_text(statement, 1, code.c_str(), -1, SQLITE_TRANSIENT);
  std::optional<std::u16string> local;
  if (sqlite3_step(statement) == SQLITE_ROW) local = ColumnText(statement, 0);
  sqlite3_finalize(statement);
  if (!local) return kUnknownProduct;
  if (std::u16string_view(property) != u"LocalPackage") return kUnknownProperty;
  return CopyOut(*local, value, length);
}

int MsiSetInternalUI(int level, void** window) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiSetInternalUI", &error)) return 0;
  std::lock_guard lock(S().mutex);
  if (S().ui_refused) return 0;
  const int previous = S().ui_level;
  S().ui_level = level;
  if (window != nullptr) *window = nullptr;
  return previous;
}

UINT MsiApplyPatchW(const char16_t* package, const char16_t*, int, const char16_t* command_line) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiApplyPatchW", &error)) return error;
  if (package == nullptr) return kBadArgument;
  std::lock_guard lock(S().mutex);
  const std::string native = ToNativePath(package);
  sqlite3* db = nullptr;
  if (native.empty() || OpenPackage(native, &db) != 0) {
    WriteLogLocked("=== Patch package " + Utf16ToUtf8(package) + " cannot be opened ===\n");
    return kPackageOpenFailed;
  }
  std::u16string patch;
  std::vector<std::u16string> products;
  const bool facts = ReadPatchFacts(db, &patch, &products);
  sqlite3_close(db);
  if (!facts) return kPackageOpenFailed;
  const auto it = S().apply_results.find(patch);
  const UINT result = it != S().apply_results.end() ? it->second : 0;
  WriteLogLocked("=== Applying " + Utf16ToUtf8(patch) + " from " + Utf16ToUtf8(package) + " (" +
                 Utf16ToUtf8(command_line != nullptr ? command_line : u"") + "): " + std::to_string(result) +
                 " ===\n");
  if (result != 0 && result != 3010 && result != 1641) return result;
  const std::string store_folder = StoreFolderLocked();
  if (store_folder.empty()) return 1603;
  const std::string local = store_folder + "/" + Utf16ToUtf8(patch) + ".msp";
  if (!CopyFileNoFollow(native, local)) return 1603;
  Store store;
  if (store.db == nullptr) return 1603;
  for (const std::u16string& product : products) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(store.db, "INSERT OR IGNORE INTO applied(product, patch, local_package) VALUES(?, ?, ?)", -1,
                       &statement, nullptr);
    const std::string p = Utf16ToUtf8(product);
    const std::string c = Utf16ToUtf8(patch);
    sqlite3_bind_text(statement, 1, p.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, c.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, local.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
  }
  return result;
}

UINT MsiOpenDatabaseW(const char16_t* path, uintptr_t, MSIHANDLE* database) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiOpenDatabaseW", &error)) return error;
  if (path == nullptr || database == nullptr) return kBadArgument;
  *database = 0;
  const std::string native = ToNativePath(path);
  auto opened = std::make_shared<Database>();
  if (native.empty() || OpenPackage(native, &opened->db) != 0) return kOpenFailed;
  std::lock_guard lock(S().mutex);
  *database = AddLocked(opened);
  return 0;
}

MSIHANDLE MsiCreateRecord(UINT fields) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiCreateRecord", &error)) return 0;
  auto record = std::make_shared<Record>();
  record->fields.resize(fields + 1);
  std::lock_guard lock(S().mutex);
  return AddLocked(record);
}

// This installer keeps no error records.
MSIHANDLE MsiGetLastErrorRecord() noexcept { return 0; }

UINT MsiFormatRecordW(MSIHANDLE, MSIHANDLE record, char16_t* buffer, DWORD* length) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiFormatRecordW", &error)) return error;
  std::lock_guard lock(S().mutex);
  const auto held = FindLocked<Record>(record);
  if (!held) return kBadHandle;
  std::u16string text;
  for (size_t i = 1; i < held->fields.size(); ++i) {
    if (i > 1) text += u" ";
    if (const auto* n = std::get_if<int>(&held->fields[i])) text += Utf8ToUtf16(std::to_string(*n));
    if (const auto* t = std::get_if<std::u16string>(&held->fields[i])) text += *t;
  }
  return CopyOut(text, buffer, length);
}

UINT MsiGetSummaryInformationW(MSIHANDLE database, const char16_t*, UINT, MSIHANDLE* summary) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiGetSummaryInformationW", &error)) return error;
  if (summary == nullptr) return kBadArgument;
  std::lock_guard lock(S().mutex);
  const auto held = FindLocked<Database>(database);
  if (!held) return kBadHandle;
  auto info = std::make_shared<Summary>();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(held->db, "SELECT PropertyId, Value FROM _SummaryInformation", -1, &statement, nullptr) !=
      SQLITE_OK) {
    return 1627;  // ERROR_FUNCTION_FAILED: no summary stream
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    info->properties[static_cast<UINT>(sqlite3_column_int(statement, 0))] = ColumnText(statement, 1);
  }
  sqlite3_finalize(statement);
  *summary = AddLocked(info);
  return 0;
}

UINT MsiSummaryInfoGetPropertyW(MSIHANDLE summary, UINT property, UINT* data_type, int*, void*, char16_t* buffer,
                                DWORD* length) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiSummaryInfoGetPropertyW", &error)) return error;
  std::lock_guard lock(S().mutex);
  const auto held = FindLocked<Summary>(summary);
  if (!held) return kBadHandle;
  const auto it = held->properties.find(property);
  if (data_type != nullptr) *data_type = it != held->properties.end() ? kVtLpstr : kVtEmpty;
  return CopyOut(it != held->properties.end() ? it->second : std::u16string(), buffer, length);
}

UINT MsiDatabaseOpenViewW(MSIHANDLE database, const char16_t* query, MSIHANDLE* view) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiDatabaseOpenViewW", &error)) return error;
  if (query == nullptr || view == nullptr) return kBadArgument;
  std::lock_guard lock(S().mutex);
  const auto held = FindLocked<Database>(database);
  if (!held) return kBadHandle;
  auto made = std::make_shared<View>();
  made->database = held;
  const std::string sql = Utf16ToUtf8(query);
  if (sqlite3_prepare_v2(held->db, sql.c_str(), -1, &made->statement, nullptr) != SQLITE_OK ||
      made->statement == nullptr) {
    return kBadQuerySyntax;
  }
  *view = AddLocked(made);
  return 0;
}

UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE record) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiViewExecute", &error)) return error;
  std::lock_guard lock(S().mutex);
  const auto held = FindLocked<View>(view);
  if (!held) return kBadHandle;
  sqlite3_reset(held->statement);
  sqlite3_clear_bindings(held->statement);
  const int parameters = sqlite3_bind_parameter_count(held->statement);
  if (parameters > 0) {
    const auto fields = FindLocked<Record>(record);
    if (!fields) return kBadHandle;
    for (int i = 1; i <= parameters; ++i) {
      if (static_cast<size_t>(i) >= fields->fields.size()) return kBadArgument;
      const Field& f = fields->fields[i];
      if (const auto* n = std::get_if<int>(&f)) {
        sqlite3_bind_int(held->statement, i, *n);
      } else if (const auto* t = std::get_if<std::u16string>(&f)) {
        const std::string text = Utf16ToUtf8(*t);
        sqlite3_bind_text(held->statement, i, text.c_str(), -1, SQLITE_TRANSIENT);
      }
    }
  }
  held->executed = true;
  return 0;
}

UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiViewFetch", &error)) return error;
  if (record == nullptr) return kBadArgument;
  std::lock_guard lock(S().mutex);
  const auto held = FindLocked<View>(view);
  if (!held || !held->executed) return kBadHandle;
  const int step = sqlite3_step(held->statement);
  if (step == SQLITE_DONE) return kNoMoreItems;
  if (step != SQLITE_ROW) return 1627;
  auto row = std::make_shared<Record>();
  const int columns = sqlite3_column_count(held->statement);
  row->fields.resize(static_cast<size_t>(columns) + 1);
  for (int i = 0; i < columns; ++i) {
    switch (sqlite3_column_type(held->statement, i)) {
      case SQLITE_NULL:
        break;
      case SQLITE_INTEGER:
        row->fields[i + 1] = sqlite3_column_int(held->statement, i);
        break;
      default:
        row->fields[i + 1] = ColumnText(held->statement, i);
    }
  }
  *record = AddLocked(row);
  return 0;
}

int MsiRecordGetInteger(MSIHANDLE record, UINT field) noexcept {
  std::lock_guard lock(S().mutex);
  const auto held = FindLocked<Record>(record);
  if (!held || field >= held->fields.size()) return kMsiNullInteger;
  if (const auto* n = std::get_if<int>(&held->fields[field])) return *n;
  return kMsiNullInteger;
}

UINT MsiRecordGetStringW(MSIHANDLE record, UINT field, char16_t* buffer, DWORD* length) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiRecordGetStringW", &error)) return error;
  std::lock_guard lock(S().mutex);
  const auto held = FindLocked<Record>(record);
  if (!held) return kBadHandle;
  std::u16string text;
  if (field < held->fields.size()) {
    if (const auto* n = std::get_if<int>(&held->fields[field])) text = Utf8ToUtf16(std::to_string(*n));
    if (const auto* t = std::get_if<std::u16string>(&held->fields[field])) text = *t;
  }
  return CopyOut(text, buffer, length);
}

UINT MsiRecordSetInteger(MSIHANDLE record, UINT field, int value) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiRecordSetInteger", &error)) return error;
  std::lock_guard lock(S().mutex);
  const auto held = FindLocked<Record>(record);
  if (!held) return kBadHandle;
  if (field >= held->fields.size()) return kBadArgument;
  held->fields[field] = value;
  return 0;
}

UINT MsiRecordSetStringW(MSIHANDLE record, UINT field, const char16_t* value) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiRecordSetStringW", &error)) return error;
  std::lock_guard lock(S().mutex);
  const auto held = FindLocked<Record>(record);
  if (!held) return kBadHandle;
  if (field >= held->fields.size()) return kBadArgument;
  held->fields[field] = std::u16string(value != nullptr ? value : u"");
  return 0;
}

UINT MsiCloseHandle(MSIHANDLE handle) noexcept {
  if (handle == 0) return 0;
  Object released;
  std::lock_guard lock(S().mutex);
  const auto it = S().handles.find(handle);
  if (it == S().handles.end()) return kBadHandle;
  released = std::move(it->second);
  S().handles.erase(it);
  return 0;
}

UINT MsiEnumRelatedProductsW(const char16_t* upgrade_code, DWORD, DWORD index, char16_t* product) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiEnumRelatedProductsW", &error)) return error;
  if (upgrade_code == nullptr || product == nullptr) return kBadArgument;
  std::lock_guard lock(S().mutex);
  ++S().related_calls;
  uint32_t& delay = S().related_delays[upgrade_code];
  if (delay > 0) {
    --delay;
    return kNoMoreItems;
  }
  const auto it = S().related.find(upgrade_code);
  if (it == S().related.end() || index >= it->second.size()) return kNoMoreItems;
  const std::u16string& code = it->second[index];
  const size_t n = code.size() < 38 ? code.size() : 38;
  std::memcpy(product, code.data(), n * sizeof(char16_t));
  product[n] = 0;
  return 0;
}

UINT MsiGetProductInfoW(const char16_t* product, const char16_t* property, char16_t* value, DWORD* length) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiGetProductInfoW", &error)) return error;
  if (product == nullptr || property == nullptr) return kBadArgument;
  std::lock_guard lock(S().mutex);
  const auto it = S().products.find(product);
  if (it == S().products.end()) return kUnknownProduct;
  const auto found = it->second.find(property);
  if (found == it->second.end()) return kUnknownProperty;
  if (value == nullptr) {
    if (length == nullptr) return 0;
    *length = static_cast<DWORD>(found->second.size());
    return 0;
  }
  return CopyOut(found->second, value, length);
}

UINT MsiConfigureProductExW(const char16_t* product, int, int, const char16_t*) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("MsiConfigureProductExW", &error)) return error;
  if (product == nullptr) return kBadArgument;
  std::lock_guard lock(S().mutex);
  return S().products.count(product) != 0 ? 0 : kUnknownProduct;
}

void SetInstalledProduct(const std::u16string& upgrade_code, const std::u16string& product,
                         const std::map<std::u16string, std::u16string>& properties) {
  std::lock_guard lock(S().mutex);
  std::vector<std::u16string>& list = S().related[upgrade_code];
  bool listed = false;
  for (const std::u16string& code : list) listed = listed || code == product;
  if (!listed) list.push_back(product);
  S().products[product] = properties;
}

void SetRelatedProductsDelay(const std::u16string& upgrade_code, uint32_t calls) {
  std::lock_guard lock(S().mutex);
  S().related_delays[upgrade_code] = calls;
}

uint32_t RelatedProductsCallCount() {
  std::lock_guard lock(S().mutex);
  return S().related_calls;
}

void SetInstallerStoreFolder(const std::string& folder) {
  std::lock_guard lock(S().mutex);
  S().store_folder = folder;
}

void SetPatchApplyResult(const std::u16string& patch, UINT result) {
  std::lock_guard lock(S().mutex);
  S().apply_results[patch] = result;
}

void SetInternalUIRefused(bool refused) {
  std::lock_guard lock(S().mutex);
  S().ui_refused = refused;
}

int GetInternalUILevel() {
  std::lock_guard lock(S().mutex);
  return S().ui_level;
}

uint32_t MsiOpenHandleCount() {
  std::lock_guard lock(S().mutex);
  return static_cast<uint32_t>(S().handles.size());
}

void ResetInstaller() {
  std::map<MSIHANDLE, Object> handles;
  std::lock_guard lock(S().mutex);
  handles.swap(S().handles);
  S().apply_results.clear();
  S().ui_refused = false;
  S().ui_level = 5;
  S().log_path.clear();
  S().log_mode = 0;
  S().related.clear();
  S().products.clear();
  S().related_delays.clear();
  S().related_calls = 0;
}

}  // namespace win32
