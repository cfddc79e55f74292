/*
 * Builds settings registries of the older framework in the order create, set properties, finish.
 * CreateRegistryFromStream first wraps the stream in an IO object, then makes a registry, attaches
 * that IO and finishes it. New objects stay in a local holder until the last step has succeeded,
 * so the two stream functions empty the caller's holder first and fill it only on success.
 */
#include "settings_upgrade/registry_loader.h"

#include "runtime/io.h"
#include "runtime/objptr.h"
#include "settings_upgrade/public/belvok_registry.h"

namespace bl::upgrade {

namespace {

bool Answers(oru::IObject* stream, oru::iid_t iid) {
  void* raw = nullptr;
  if (stream->QueryInterface(iid, &raw) < 0 || raw == nullptr) return false;
  // The query added a reference; it is given back at once because only the yes or no matters here.
  static_cast<oru::IObject*>(raw)->Release();
  return true;
}

}  // namespace

oru::result_t CreateIoOverStream(FrameworkObject* io, oru::IObject* stream) noexcept {
  if (io == nullptr || stream == nullptr) return oru::eInvalidArgument;
  io->reset();
  uint32_t kind = 0;
  if (Answers(stream, oru::IIO::iid)) {
    kind = belvok::kIoOverStream;
  } else if (Answers(stream, belvok::kStream2Iid)) {
    kind = belvok::kIoOverStream2;
  } else {
    return oru::eNotSupported;
  }
  FrameworkObject made;
  oru::result_t rc = CreateFrameworkObject(belvok::kInterfaceIo, kind, made.out());
  if (oru::Failed(rc)) return rc;
  rc = SetObjectPointer(made.get(), belvok::kPropertyIoStream, stream);
  if (oru::Succeeded(rc)) rc = FinishObject(made.get());
  if (oru::Failed(rc)) return rc;
  *io->out() = made.release();
  return oru::sOk;
}

oru::result_t CreateEmptyRegistry(FrameworkObject* registry) noexcept {
  if (registry == nullptr) return oru::eInvalidArgument;
  // The object comes back unfinished: the caller still has to set its IO and other properties and
  // then call FinishObject.
  return CreateFrameworkObject(belvok::kInterfaceRegistry, belvok::kRegistryImplementation, registry->out());
}

oru::result_t CreateRegistryFromStream(FrameworkObject* registry, oru::IObject* stream, uint32_t flag) noexcept {
  if (registry == nullptr) return oru::eInvalidArgument;
  registry->reset();
  FrameworkObject io;
  oru::result_t rc = CreateIoOverStream(&io, stream);
  if (oru::Failed(rc)) return rc;
  // Declared after io, so on a failure the half-made registry is destroyed before the IO it may
  // already point to.
  FrameworkObject made;
  rc = CreateEmptyRegistry(&made);
  if (oru::Succeeded(rc)) rc = SetObjectPointer(made.get(), belvok::kPropertyRegistryIo, io.get());
  if (oru::Succeeded(rc)) rc = SetObjectUint32(made.get(), belvok::kPropertyRegistryReadOnly, flag);
  if (oru::Succeeded(rc)) rc = SetObjectUint32(made.get(), belvok::kPropertyRegistryReserved, 0);
  if (oru::Succeeded(rc)) rc = FinishObject(made.get());
  if (oru::Failed(rc)) return rc;
  *registry->out() = made.release();
  return oru::sOk;
}

}  // namespace bl::upgrade
