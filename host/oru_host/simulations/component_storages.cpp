#include "oru_host/simulations/component_storages.h"

#include <string_view>

#include "oru_host/framework/file_factory.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/system/last_error.h"

namespace oru_host {

namespace {

std::u16string Own(const oru::string16_t& text) { return std::u16string(text.c_str(), text.size()); }

// One component or item name: no separator, drive, "." or "..", so that
// nothing outside the folder is reached.
bool IsPlainName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(u"/\\:") == std::u16string_view::npos;
}

class FolderStorage final : public oru::UncountedObjectImpl<updater::IComponentStorage> {
 public:
  FolderStorage(std::u16string folder, oru::objptr_t<ComponentStorages> failures)
      : m_folder(std::move(folder)), m_failures(std::move(failures)) {}

  oru::result_t OpenItem(const oru::string16_t& path, uint32_t, oru::IIO** stream) override {
    if (stream == nullptr) return oru::eInvalidArgument;
    *stream = nullptr;
    if (const oru::result_t rc = Failure(ComponentStorageOp::kOpenItem); rc != 0) return rc;
    const std::u16string_view text(path.c_str(), path.size());
    if (text.empty() || text.front() != u'/' || !IsPlainName(text.substr(1))) return oru::eInvalidArgument;
    const std::u16string file = m_folder + u"/" + std::u16string(text.substr(1));
    const win32::HANDLE handle = win32::CreateFileW(file.c_str(), win32::GENERIC_READ, win32::FILE_SHARE_READ,
                                                    nullptr, win32::OPEN_EXISTING, 0, nullptr);
    if (handle == win32::INVALID_HANDLE_VALUE) return oru::windows::ResultFromLastError();
    *stream = MakeHandleFile(handle, false).detach();
    return oru::sOk;
  }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t GetItems(const oru::string16_t& directory, oru::vector_t<updater::ComponentStorageItem>* items) override {
    if (items == nullptr) return oru::eInvalidArgument;
    if (const oru::result_t rc = Failure(ComponentStorageOp::kGetItems); rc != 0) return rc;
    // Only the root is listed: the components keep their files there.
    if (!directory.empty()) return oru::eNotFound;
    const std::u16string pattern = m_folder + u"/*";
    win32::WIN32_FIND_DATAW found{};
    const win32::HANDLE find = win32::FindFirstFileW(pattern.c_str(), &found);
    if (find == win32::INVALID_HANDLE_VALUE) return oru::windows::ResultFromLastError();
    oru::result_t rc = oru::sOk;
    try {
      do {
        const std::u16string_view name(found.cFileName);
        if (name == u"." || name == u"..") continue;
        updater::ComponentStorageItem item;
        item.name = oru::string16_t(found.cFileName);
        item.folder = (found.dwFileAttributes & win32::FILE_ATTRIBUTE_DIRECTORY) != 0;
        item.size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        items->push_back(item);
      } while (win32::FindNextFileW(find, &found));
    } catch (const std::bad_alloc&) {
      rc = oru::eOutOfMemory;
    }
    win32::FindClose(find);
    return rc;
  }

 protected:
  void DeleteThis() override { delete this; }

 private:
  oru::result_t Failure(ComponentStorageOp op) const { return m_failures ? m_failures->FailureOf(op) : oru::sOk; }

  const std::u16string m_folder;
  const oru::objptr_t<ComponentStorages> m_failures;
};

}  // namespace

oru::objptr_t<ComponentStorages> ComponentStorages::Create(std::u16string bases_folder) {
  return oru::objptr_t<ComponentStorages>(new ComponentStorages(std::move(bases_folder)));
}

oru::result_t ComponentStorages::FailureOf(ComponentStorageOp op) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_failures.find(op);
  return it != m_failures.end() ? it->second : oru::sOk;
}

void ComponentStorages::FailOperation(ComponentStorageOp op, oru::result_t rc) {
  std::lock_guard lock(m_mutex);
  if (rc == oru::sOk) {
    m_failures.erase(op);
  } else {
    m_failures[op] = rc;
  }
}

oru::result_t ComponentStorages::Register(const oru::string16_t& location, updater::IUpdatableComponent* sink) {
  if (sink == nullptr) return oru::eInvalidArgument;
  if (const oru::result_t rc = FailureOf(ComponentStorageOp::kRegister); rc != 0) return rc;
  std::lock_guard lock(m_mutex);
  m_sinks.emplace_back(Own(location), oru::objptr_t<updater::IUpdatableComponent>::share(sink));
  return oru::sOk;
}

oru::result_t ComponentStorages::Unregister(const oru::string16_t& location, updater::IUpdatableComponent* sink) {
  if (const oru::result_t rc = FailureOf(ComponentStorageOp::kUnregister); rc != 0) return rc;
  oru::objptr_t<updater::IUpdatableComponent> gone;
  std::lock_guard lock(m_mutex);
  const std::u16string key = Own(location);
  for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
    if (it->first != key || it->second.get() != sink) continue;
    gone.swap(it->second);
    m_sinks.erase(it);
    return oru::sOk;
  }
  return oru::eNotFound;
}

oru::result_t ComponentStorages::GetLocation(const oru::string16_t& component, oru::string16_t* location) {
  if (location == nullptr) return oru::eInvalidArgument;
  if (const oru::result_t rc = FailureOf(ComponentStorageOp::kGetLocation); rc != 0) return rc;
  const std::u16string name = Own(component);
  if (!IsPlainName(name)) return oru::eInvalidArgument;
  const std::u16string folder = m_bases_folder + u"/" + name;
  *location = oru::string16_t(folder.c_str(), static_cast<uint32_t>(folder.size()));
  return oru::sOk;
}

oru::result_t ComponentStorages::OpenStorage(const oru::string16_t& location, uint32_t,
                                             updater::IComponentStorage** storage) {
  if (storage == nullptr) return oru::eInvalidArgument;
  *storage = nullptr;
  if (const oru::result_t rc = FailureOf(ComponentStorageOp::kOpenStorage); rc != 0) return rc;
  const std::u16string folder = Own(location);
  const win32::DWORD attributes = win32::GetFileAttributesW(folder.c_str());
  if (attributes == 0xFFFFFFFF || (attributes & win32::FILE_ATTRIBUTE_DIRECTORY) == 0) return oru::eNotFound;
  *storage = OpenFolderStorage(folder, oru::objptr_t<ComponentStorages>::share(this)).detach();
  return oru::sOk;
}

std::vector<oru::objptr_t<updater::IUpdatableComponent>> ComponentStorages::Sinks(const std::u16string& location) const {
  std::lock_guard lock(m_mutex);
  std::vector<oru::objptr_t<updater::IUpdatableComponent>> sinks;
  for (const auto& entry : m_sinks) {
    if (entry.first == location) sinks.push_back(entry.second);
  }
  return sinks;
}

std::vector<std::pair<oru::result_t, oru::result_t>> ComponentStorages::PlayUpdate(
    updater::IComponentStorage* storage, const updater::UpdateInformation& update) {
  std::vector<oru::objptr_t<updater::IUpdatableComponent>> sinks;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_sinks) sinks.push_back(entry.second);
  }
  std::vector<std::pair<oru::result_t, oru::result_t>> answers;
  for (const auto& sink : sinks) answers.emplace_back(sink->UpdateComponent(storage, &update), oru::sOk);
  for (size_t i = 0; i < sinks.size(); ++i) answers[i].second = sinks[i]->ApplyUpdatedData(storage, &update);
  return answers;
}

oru::objptr_t<updater::IComponentStorage> OpenFolderStorage(std::u16string folder,
                                                            oru::objptr_t<ComponentStorages> failures) {
  return oru::objptr_t<updater::IComponentStorage>(new FolderStorage(std::move(folder), std::move(failures)));
}

oru::result_t RegisterComponentStorages(ServiceLocator& locator, std::u16string bases_folder,
                                        oru::objptr_t<ComponentStorages>* out) {
  const oru::objptr_t<ComponentStorages> storages = ComponentStorages::Create(std::move(bases_folder));
  const oru::result_t rc[] = {
      locator.Register(updater::IUpdatableComponentRegistry::iid,
                       static_cast<updater::IUpdatableComponentRegistry*>(storages.get())),
      locator.Register(updater::IComponentLocation::iid, static_cast<updater::IComponentLocation*>(storages.get())),
      locator.Register(updater::IComponentStorageFactory::iid,
                       static_cast<updater::IComponentStorageFactory*>(storages.get())),
  };
  for (const oru::result_t each : rc) {
    if (each < 0) return each;
  }
  if (out != nullptr) *out = storages;
  return oru::sOk;
}

}  // namespace oru_host
