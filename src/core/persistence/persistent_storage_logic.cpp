#include "core/persistence/persistent_storage_logic.h"

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/istorage.h"

namespace bl {
namespace {

constexpr uint32_t kLineOpenStorage = 131;
constexpr uint32_t kLineServiceView = 146;

// The storage is opened before the logic base checks the context.
oru::IServiceLocator* LocatorOf(product_platform::LogicContext* context) {
  oru::Check(context != nullptr && context->locator() != nullptr, kPersistentStorageLogicSource, kLineOpenStorage);
  return context->locator();
}

// Opened before the logic base exists, so that a storage that cannot be
// opened leaves nothing half made.
oru::objptr_t<IPersistentStorage> OpenBlStorage(product_platform::LogicContext* context) {
  oru::objptr_t<IPersistentStorage> storage;
  const oru::result_t rc = OpenPersistentStorage(LocatorOf(context), storage.put());
  if (rc != oru::sOk || !storage) {
    throw oru::CheckResultFailedException(kPersistentStorageLogicSource, kLineOpenStorage,
                                          rc < 0 ? rc : oru::eUnexpected);
  }
  return storage;
}

oru::objptr_t<IPersistentStorage> OpenServiceView(product_platform::LogicContext* context) {
  oru::IServiceLocator* locator = LocatorOf(context);
  const auto node = oru::GetInterfaceChecked<oru::IStorage>(locator);
  oru::objptr_t<IPersistentStorage> storage;
  try {
    storage.attach(CreatePersistentStorageView(locator, node.get(), false));
  } catch (const oru::CheckResultFailedException& e) {
    throw oru::CheckResultFailedException(kPersistentStorageLogicSource, kLineServiceView, e.result());
  }
  if (!storage) throw oru::CheckResultFailedException(kPersistentStorageLogicSource, kLineServiceView, oru::eUnexpected);
  return storage;
}

}  // namespace

BlPersistentStorage::BlPersistentStorage(product_platform::LogicContext* context)
    : StorageLogic(context, "bl.PersistentStorage", OpenBlStorage(context)) {}

ServicePersistentStorage::ServicePersistentStorage(product_platform::LogicContext* context)
    : StorageLogic(context, nullptr, OpenServiceView(context)) {}

constinit const product_platform::LogicRegistration kBlPersistentStorageRegistration =
    product_platform::DeclareLogic<BlPersistentStorage>({.clsid = kBlPersistentStorageClassId});

constinit const product_platform::LogicRegistration kServicePersistentStorageRegistration =
    product_platform::DeclareLogic<ServicePersistentStorage>({.clsid = kServicePersistentStorageClassId});

}  // namespace bl
