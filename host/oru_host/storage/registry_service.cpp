/*
 * Opens registry keys by full path for the host's registry service and wraps each opened handle in
 * an object that owns it. OpenKey splits the path into a predefined root and the rest, opens the
 * rest with the access asked for, and hands out an OpenKeyObject whose destruction closes the
 * handle. The service keeps no state between calls, so opened keys do not depend on one another.
 */
#include "oru_host/storage/registry_service.h"

#include <cstring>
#include <string_view>

#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/registry/registry.h"

namespace oru_host {

namespace {

constexpr win32::LSTATUS kErrorPathNotFound = 3;

struct Root {
  std::string_view name;
  win32::HKEY key;
};

// The root a full path begins with and the rest after its separator; false
// for a path without a known root.
bool SplitRoot(std::string_view path, win32::HKEY* root, std::string_view* below) {
  const Root roots[] = {{"HKEY_LOCAL_MACHINE", win32::HKEY_LOCAL_MACHINE},
                        {"HKEY_CURRENT_USER", win32::HKEY_CURRENT_USER},
                        {"HKEY_USERS", win32::HKEY_USERS},
                        {"HKEY_CLASSES_ROOT", win32::HKEY_CLASSES_ROOT},
                        {"HKEY_CURRENT_CONFIG", win32::HKEY_CURRENT_CONFIG}};
  for (const Root& candidate : roots) {
    // The comparison is case-sensitive, so a root written in lower case is not found.
    if (path.size() < candidate.name.size() || path.substr(0, candidate.name.size()) != candidate.name) continue;
    std::string_view rest = path.substr(candidate.name.size());
    // The name must end at a separator or at the end of the path: HKEY_USERSX matches HKEY_USERS
    // by its first ten characters but leaves "X", so the search goes on.
    if (!rest.empty() && rest.front() != '\\') continue;
    if (!rest.empty()) rest.remove_prefix(1);
    *root = candidate.key;
    *below = rest;
    return true;
  }
  return false;
}

// An open key; its last reference closes it.
class OpenKeyObject final : public oru::UncountedObjectImpl<oru::IObject> {
 public:
  explicit OpenKeyObject(win32::HKEY key) noexcept : m_key(key) {}

 private:
  ~OpenKeyObject() override { win32::RegCloseKey(m_key); }

  win32::HKEY m_key;
};

}  // namespace

oru::objptr_t<RegistryServiceHost> RegistryServiceHost::Create() {
  return oru::objptr_t<RegistryServiceHost>(new RegistryServiceHost());
}

oru::result_t RegistryServiceHost::OpenKey(const char* full_path, const uint8_t* read_only, uint32_t,
                                           oru::IObject** key) {
  if (key == nullptr) return oru::eInvalidArgument;
  *key = nullptr;
  win32::HKEY root = nullptr;
  std::string_view below;
  if (full_path == nullptr || !SplitRoot(full_path, &root, &below)) return oru::eInvalidArgument;
  // A null read_only counts as read-only; write access is added only when the flag is given and
  // zero.
  const win32::REGSAM access = read_only == nullptr || *read_only != 0 ? win32::KEY_READ
                                                                       : win32::KEY_READ | win32::KEY_WRITE;
  const std::string sub_key(below);
  win32::HKEY opened = nullptr;
  const win32::LSTATUS status = win32::RegOpenKeyExA(root, sub_key.c_str(), 0, access, &opened);
  // These two errors get codes of the service's own; the others go through the general
  // translation.
  if (status == win32::kRegErrorFileNotFound) return kRegistryKeyNotFound;
  if (status == kErrorPathNotFound) return kRegistryPathNotFound;
  if (status != 0) return oru::windows::ResultFromWin32Error(static_cast<uint32_t>(status));
  *key = new OpenKeyObject(opened);
  return oru::sOk;
}

oru::result_t RegisterRegistryService(ServiceLocator& locator) {
  const auto service = RegistryServiceHost::Create();
  return locator.Register(IHostRegistryService::iid, service.get());
}

}  // namespace oru_host
