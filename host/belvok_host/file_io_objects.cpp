/*
 * Implements file-backed IO objects as function tables over a private Impl, reached from an object
 * or system reference through the owner pointer stored beside it. MakeObject builds an unfinished
 * object and lists it in g_open; SetName gives it a path, FinishCreation opens the file, and then
 * ReadAt and GetSize work until Close frees it. The handler installed on the root leaves the later
 * steps to its caller, while OpenFileIoObject runs them at once. g_mutex guards the list, and the
 * properties have a mutex per object.
 */
#include "belvok_host/file_io_objects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "belvok_host/belvok_root.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/belvok_root_services.h"
#include "runtime/result.h"
#include "runtime/text_utils.h"
#include "statistics/public/framework_objects.h"

namespace belvok_host {

namespace {

using belvok::ObjectRef;
using belvok::SystemRef;
using oru::result_t;

// The cast through uint32_t stops sign extension: on a 64-bit host 0x80000046 stays that value
// instead of gaining 32 upper one bits.
uintptr_t Answer(result_t code) noexcept { return static_cast<uint32_t>(code); }

template <class F>
belvok::Operation AsOperation(F* function) noexcept {
  return reinterpret_cast<belvok::Operation>(function);
}

struct Impl {
  struct Ref {
    // Must stay the first member: FromObject casts the address of ref to Ref to reach owner.
    ObjectRef ref;
    Impl* owner;
  } handle{};
  std::u16string name;
  ObjectRef* parent = nullptr;
  uint32_t identity = 0;
  int fd = -1;
  bool finished = false;
  std::mutex properties_mutex;
  std::map<uint32_t, void*> properties;
};

std::mutex g_mutex;
std::set<const Impl*> g_open;
// Starts at 1, because ReadUint32Property answers 0 for a property it does not know.
std::atomic<uint32_t> g_next_identity{1};

Impl* FromObject(ObjectRef* self) noexcept { return reinterpret_cast<Impl::Ref*>(self)->owner; }
Impl* FromSystem(SystemRef system) noexcept { return FromObject(belvok::ObjectOfSystem(system)); }

bool IsOpenIo(const ObjectRef* object) {
  if (object == nullptr) return false;
  // Only addresses are compared, so an object of another kind is not read as an Impl.
  std::lock_guard lock(g_mutex);
  for (const Impl* impl : g_open) {
    if (&impl->handle.ref == object) return true;
  }
  return false;
}

// ---- object table ----

result_t ReadAt(ObjectRef* self, uint64_t offset, void* buffer, uint32_t count, uint32_t* read) {
  Impl* impl = FromObject(self);
  if (read == nullptr || (buffer == nullptr && count != 0)) return oru::eInvalidArgument;
  *read = 0;
  if (!impl->finished || impl->fd < 0) return oru::eUnexpected;
  // pread may give fewer bytes than asked, so the loop goes on until count or the end of the file.
  // Reading 8 bytes at offset 6 of a 10-byte file gets 4, then 0, and answers kIoEndOfData with
  // *read 4. An error midway leaves *read at 0 though part of the buffer may be written.
  uint32_t total = 0;
  while (total < count) {
    const ssize_t n = ::pread(impl->fd, static_cast<uint8_t*>(buffer) + total, count - total,
                              static_cast<off_t>(offset + total));
    if (n < 0) return oru::eUnexpected;
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
  }
  *read = total;
  return total < count ? statistics::kIoEndOfData : oru::sOk;
}

result_t GetSize(ObjectRef* self, uint32_t property, uint32_t kind, uint64_t* size) {
  Impl* impl = FromObject(self);
  if (size == nullptr) return oru::eInvalidArgument;
  if (property != statistics::kPropertySize || kind != statistics::kSizeKindWhole) return oru::eNotSupported;
  if (!impl->finished || impl->fd < 0) return oru::eUnexpected;
  struct stat info {};
  if (::fstat(impl->fd, &info) != 0) return oru::eUnexpected;
  *size = static_cast<uint64_t>(info.st_size);
  return oru::sOk;
}

template <uint32_t Slot>
uintptr_t UnsupportedObjectOp(ObjectRef*) {
  return Answer(oru::eNotSupported);
}

const belvok::Operation* ObjectTable() {
  // Built once on first use and kept for the program's life, since objects hold a bare pointer to
  // it. Slots without an implementation get a function that answers eNotSupported.
  static const auto table = []<size_t... Slots>(std::index_sequence<Slots...>) {
    std::array<belvok::Operation, kTableSlots> ops{AsOperation(&UnsupportedObjectOp<Slots>)...};
    ops[statistics::kIoOpReadAt] = AsOperation(&ReadAt);
    ops[statistics::kIoOpGetSize] = AsOperation(&GetSize);
    return ops;
  }(std::make_index_sequence<kTableSlots>());
  return table.data();
}

// ---- system table ----

result_t Recognize(SystemRef, uint32_t interface) { return interface == statistics::kInterfaceIoObject ? 1 : 0; }

result_t GetParent(SystemRef system, ObjectRef** out, uint32_t interface) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  // Interface 0 takes the direct parent of whatever kind. A search for an IO object climbs the
  // chain and stops at the first foreign object, whose layout is unknown here; if that is the
  // direct parent, the answer is eNotFound.
  for (ObjectRef* parent = FromSystem(system)->parent; parent != nullptr;) {
    // Only IO objects of this host carry parents; any other object is the top.
    const bool io = IsOpenIo(parent);
    if (interface == 0 || (interface == statistics::kInterfaceIoObject && io)) {
      *out = parent;
      return oru::sOk;
    }
    parent = io ? FromObject(parent)->parent : nullptr;
  }
  return oru::eNotFound;
}

result_t GetName(SystemRef system, oru::string16_t* out) {
  if (out == nullptr) return oru::eInvalidArgument;
  const std::u16string& name = FromSystem(system)->name;
  *out = oru::string16_t(name.data(), static_cast<uint32_t>(name.size()));
  return oru::sOk;
}

result_t SetName(SystemRef system, const char16_t* name, uint32_t length) {
  Impl* impl = FromSystem(system);
  if (name == nullptr && length != 0) return oru::eInvalidArgument;
  if (impl->finished) return oru::eAccessDenied;
  impl->name.assign(name != nullptr ? name : u"", length);
  return oru::sOk;
}

void* GetPointerProperty(SystemRef system, uint32_t id) {
  Impl* impl = FromSystem(system);
  std::lock_guard lock(impl->properties_mutex);
  const auto found = impl->properties.find(id);
  return found != impl->properties.end() ? found->second : nullptr;
}

result_t SetPointerProperty(SystemRef system, uint32_t id, void* value) {
  Impl* impl = FromSystem(system);
  std::lock_guard lock(impl->properties_mutex);
  // Null is stored as absence, so a null from GetPointerProperty means the id is unset.
  if (value == nullptr) {
    impl->properties.erase(id);
  } else {
    impl->properties[id] = value;
  }
  return oru::sOk;
}

uint32_t ReadUint32Property(SystemRef system, uint32_t id) {
  return id == statistics::kPropertyIdentity ? FromSystem(system)->identity : 0;
}

// Opens the named file once; a repeated call succeeds without reopening. fd and finished are set
// only after the checks pass, so after a failure the object can be renamed and finished again.
result_t FinishCreation(SystemRef system) {
  Impl* impl = FromSystem(system);
  if (impl->finished) return oru::sOk;
  if (impl->name.empty()) return oru::eInvalidArgument;
  std::string path;
  try {
    const oru::string8_t narrow =
        text_utils::Utf16ToUtf8(oru::string16_t(impl->name.data(), static_cast<uint32_t>(impl->name.size())));
    path.assign(narrow.c_str(), narrow.size());
  } catch (...) {
    return oru::eInvalidArgument;
  }
  // open stops at the first zero character, so a name with one inside would open a shorter path
  // than GetName reports.
  if (path.find('\0') != std::string::npos) return oru::eInvalidArgument;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? oru::eNotFound : oru::eAccessDenied;
  struct stat info {};
  // Checks the opened descriptor, not the path, so the result holds for the very file that is read
  // later. Directories and devices are refused.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return oru::eAccessDenied;
  }
  impl->fd = fd;
  impl->finished = true;
  return oru::sOk;
}

result_t Close(SystemRef system) {
  Impl* impl = FromSystem(system);
  {
    // Delisted before it is freed, so IsOpenIo cannot match a dead address; the lock ends before
    // the file is closed.
    std::lock_guard lock(g_mutex);
    g_open.erase(impl);
  }
  if (impl->fd >= 0) ::close(impl->fd);
  delete impl;
  return oru::sOk;
}

template <uint32_t Slot>
uintptr_t UnsupportedSystemOp(SystemRef) {
  return Answer(oru::eNotSupported);
}

const belvok::Operation* SystemTable() {
  static const auto table = []<size_t... Slots>(std::index_sequence<Slots...>) {
    std::array<belvok::Operation, kTableSlots> ops{AsOperation(&UnsupportedSystemOp<Slots>)...};
    ops[statistics::kOpRecognize] = AsOperation(&Recognize);
    ops[statistics::kOpGetParent] = AsOperation(&GetParent);
    ops[statistics::kOpGetName] = AsOperation(&GetName);
    ops[statistics::kOpSetName] = AsOperation(&SetName);
    ops[belvok::kOpReadUint32Property] = AsOperation(&ReadUint32Property);
    ops[belvok::kOpGetPointerProperty] = AsOperation(&GetPointerProperty);
    ops[belvok::kOpSetPointerProperty] = AsOperation(&SetPointerProperty);
    ops[belvok::kOpFinishCreation] = AsOperation(&FinishCreation);
    ops[belvok::kOpClose] = AsOperation(&Close);
    return ops;
  }(std::make_index_sequence<kTableSlots>());
  return table.data();
}

ObjectRef* MakeObject(ObjectRef* parent) {
  auto* impl = new Impl;
  impl->handle.ref.object_table = ObjectTable();
  impl->handle.ref.system_table = SystemTable();
  impl->handle.owner = impl;
  impl->parent = parent;
  impl->identity = g_next_identity.fetch_add(1);
  std::lock_guard lock(g_mutex);
  g_open.insert(impl);
  return &impl->handle.ref;
}

}  // namespace

void InstallFileIoObjects(BelvokRoot& root) {
  BelvokRoot* const host = &root;
  // Taken before the slot is replaced below, so creations of other kinds still reach the earlier
  // handler.
  const BelvokRoot::OpHandler make_other = root.OpHandlerFor(BelvokRoot::Table::System, belvok::kOpCreateObject);
  root.SetOpHandler(BelvokRoot::Table::System, belvok::kOpCreateObject,
                    [host, make_other](void* self, const BelvokRoot::Words& args) {
                      const auto interface = static_cast<uint32_t>(args[1]);
                      const auto kind = static_cast<uint32_t>(args[2]);
                      if (self == static_cast<const void*>(host->System()) &&
                          interface == statistics::kInterfaceIoObject && kind == statistics::kIoOverFile) {
                        auto** out = reinterpret_cast<ObjectRef**>(args[0]);
                        if (out == nullptr) return Answer(oru::eInvalidArgument);
                        *out = MakeObject(nullptr);
                        return Answer(oru::sOk);
                      }
                      return make_other ? make_other(self, args) : Answer(oru::eNotSupported);
                    });
}

ObjectRef* OpenFileIoObject(const std::u16string& path, ObjectRef* parent) {
  ObjectRef* object = MakeObject(parent);
  SystemRef system = belvok::SystemOf(object);
  if (SetName(system, path.data(), static_cast<uint32_t>(path.size())) < 0 || FinishCreation(system) < 0) {
    // Close also frees an object whose file was never opened, so a failed open leaves nothing in
    // g_open.
    Close(system);
    return nullptr;
  }
  return object;
}

size_t OpenFileIoObjectCount() {
  std::lock_guard lock(g_mutex);
  return g_open.size();
}

}  // namespace belvok_host
