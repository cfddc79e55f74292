#include "win32/files/pending_file_operations.h"

#include <fstream>
#include <mutex>

#include "win32/files/files.h"
#include "win32/files/move_file.h"
#include "win32/registry/registry.h"
#include "win32/security/identity_internal.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr char16_t kNtPrefix[] = u"\\??\\";

struct BootIdState {
  std::mutex mutex;
  std::u16string kernel;
  std::u16string test;
};

BootIdState& BootIds() {
  static BootIdState* state = new BootIdState;
  return *state;
}

// The list's lock: one read-modify-write at a time.
std::mutex& ListMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::vector<std::u16string> ParseMultiString(const std::vector<BYTE>& data) {
  std::vector<std::u16string> texts;
  std::u16string current;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c != u'\0') {
      current.push_back(c);
      continue;
    }
    texts.push_back(std::move(current));
    current.clear();
  }
  return texts;
}

std::vector<BYTE> MultiString(const std::vector<std::u16string>& texts) {
  std::vector<BYTE> data;
  auto put = [&](char16_t c) {
    data.push_back(static_cast<BYTE>(c));
    data.push_back(static_cast<BYTE>(c >> 8));
  };
  for (const std::u16string& text : texts) {
    for (char16_t c : text) put(c);
    put(u'\0');
  }
  put(u'\0');
  return data;
}

struct PendingList {
  std::vector<std::u16string> operations;  // pairs: "\??\" path, new name
  std::vector<std::u16string> boot_ids;    // one per pair
};

DWORD ReadValue(HKEY key, const char16_t* name, std::vector<std::u16string>* texts) {
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (status == kRegErrorFileNotFound) {
    texts->clear();
    return 0;
  }
  if (status != 0) return static_cast<DWORD>(status);
  std::vector<BYTE> data(size);
  status = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
  if (status != 0) return static_cast<DWORD>(status);
  data.resize(size);
  *texts = ParseMultiString(data);
  return 0;
}

DWORD ReadList(HKEY key, PendingList* list) {
  if (DWORD error = ReadValue(key, kPendingOperationsValue, &list->operations); error != 0) return error;
  if (DWORD error = ReadValue(key, kPendingBootIdsValue, &list->boot_ids); error != 0) return error;
  // A multi-string ends with an empty text; an empty new name sits inside.
  std::vector<std::u16string> pairs;
  for (size_t i = 0; i + 1 < list->operations.size() && !list->operations[i].empty(); i += 2) {
    pairs.push_back(list->operations[i]);
    pairs.push_back(list->operations[i + 1]);
  }
  list->operations = std::move(pairs);
  while (!list->boot_ids.empty() && list->boot_ids.back().empty()) list->boot_ids.pop_back();
  list->boot_ids.resize(list->operations.size() / 2);
  return 0;
}

DWORD WriteValue(HKEY key, const char16_t* name, const std::vector<std::u16string>& texts) {
  if (texts.empty()) {
    const LSTATUS status = RegDeleteValueW(key, name);
    return status == kRegErrorFileNotFound ? 0 : static_cast<DWORD>(status);
  }
  std::vector<BYTE> data = MultiString(texts);
  return static_cast<DWORD>(
      RegSetValueExW(key, name, 0, REG_MULTI_SZ, data.data(), static_cast<DWORD>(data.size())));
}

DWORD WriteList(HKEY key, const PendingList& list) {
  if (DWORD error = WriteValue(key, kPendingOperationsValue, list.operations); error != 0) return error;
  return WriteValue(key, kPendingBootIdsValue, list.boot_ids);
}

class Key {
 public:
  ~Key() {
    if (m_key != nullptr) RegCloseKey(m_key);
  }
  // Made when missing, for a write.
  DWORD Open() {
    return static_cast<DWORD>(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, nullptr, 0,
                                              KEY_READ | KEY_WRITE, nullptr, &m_key, nullptr));
  }
  // Only when it exists: a look at the list makes no key (2 when missing).
  DWORD OpenExisting() {
    return static_cast<DWORD>(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_READ | KEY_WRITE, &m_key));
  }
  HKEY get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

// Appends one pair under the current boot id; an empty new path is a deletion.
DWORD Append(const char16_t* path, const char16_t* new_path) noexcept {
  try {
    DWORD error = 0;
    const std::u16string full = ToFullPath(path, &error);
    if (error != 0) return error;
    std::u16string target;
    if (new_path != nullptr) {
      target = kNtPrefix + ToFullPath(new_path, &error);
      if (error != 0) return error;
    }
    std::lock_guard lock(ListMutex());
    Key key;
    if ((error = key.Open()) != 0) return error;
    PendingList list;
    if ((error = ReadList(key.get(), &list)) != 0) return error;
    list.operations.push_back(kNtPrefix + full);
    list.operations.push_back(std::move(target));
    list.boot_ids.push_back(GetBootId());
    return WriteList(key.get(), list);
  } catch (...) {
    return kErrorNotEnoughMemory;
  }
}

std::u16string WithoutNtPrefix(const std::u16string& path) {
  return path.rfind(kNtPrefix, 0) == 0 ? path.substr(4) : path;
}

}  // namespace

DWORD ListForDeletionAtBoot(const char16_t* path) noexcept { return Append(path, nullptr); }

DWORD ListForMoveAtBoot(const char16_t* path, const char16_t* new_path) noexcept {
  if (new_path == nullptr) return kErrorInvalidParameter;
  return Append(path, new_path);
}

std::vector<PendingFileOperation> PendingFileOperations() {
  std::lock_guard lock(ListMutex());
  Key key;
  PendingList list;
  if (key.OpenExisting() != 0 || ReadList(key.get(), &list) != 0) return {};
  std::vector<PendingFileOperation> operations;
  for (size_t i = 0; i < list.operations.size(); i += 2) {
    operations.push_back({WithoutNtPrefix(list.operations[i]), WithoutNtPrefix(list.operations[i + 1])});
  }
  return operations;
}

std::vector<std::u16string> PendingDeletions() {
  std::vector<std::u16string> paths;
  for (PendingFileOperation& operation : PendingFileOperations()) {
    if (operation.target.empty()) paths.push_back(std::move(operation.source));
  }
  return paths;
}

size_t RunPendingFileOperations() noexcept {
  try {
    std::lock_guard lock(ListMutex());
    Key key;
    PendingList list;
    if (key.OpenExisting() != 0 || ReadList(key.get(), &list) != 0) return 0;
    const std::u16string boot = GetBootId();
    PendingList kept;
    size_t done = 0;
    for (size_t i = 0; i < list.boot_ids.size(); ++i) {
      const std::u16string& source = list.operations[2 * i];
      const std::u16string& target = list.operations[2 * i + 1];
      if (list.boot_ids[i] == boot) {
        kept.operations.push_back(source);
        kept.operations.push_back(target);
        kept.boot_ids.push_back(list.boot_ids[i]);
        continue;
      }
      const std::u16string path = WithoutNtPrefix(source);
      if (target.empty()) {
        DeleteFileW(path.c_str());
      } else {
        // Without MOVEFILE_REPLACE_EXISTING an existing new path stays as it is.
        MoveFileExW(path.c_str(), WithoutNtPrefix(target).c_str(), MOVEFILE_COPY_ALLOWED);
      }
      ++done;
    }
    if (done > 0) WriteList(key.get(), kept);
    return done;
  } catch (...) {
    return 0;
  }
}

std::u16string GetBootId() {
  BootIdState& state = BootIds();
  std::lock_guard lock(state.mutex);
  if (!state.test.empty()) return state.test;
  if (state.kernel.empty()) {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    state.kernel = detail::Utf8ToUtf16(id.empty() ? std::string("unknown") : id);
  }
  return state.kernel;
}

void SetBootIdForTesting(const std::u16string& id) {
  BootIdState& state = BootIds();
  std::lock_guard lock(state.mutex);
  state.test = id;
}

}  // namespace win32
