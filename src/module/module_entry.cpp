/*
 * Exports the entry points of both frameworks: one side asks for factories by class id, the other
 * sends load and unload messages. On load the handler stores the root, resolves the kernel imports
 * and then registers the module's classes with their creators; on unload it forgets the root.
 */
#include "module/public/module_entry.h"

#include <cstring>
#include <exception>

#include "agreements/agreements_object_factory.h"
#include "module/class_dispatch.h"
#include "module/edition_core_creator.h"
#include "runtime/belvok_root.h"
#include "runtime/module_object_count.h"
#include "runtime/module_tracer.h"
#include "runtime/result.h"
#include "ui_bridge/belvok_remote_client.h"

ZTR_EXPORT oru::result_t oruGetObjectFactory(oru::IServiceLocator* locator, uint32_t class_id,
                                             oru::IObjectFactory** factory) {
  const oru::result_t rc = module_entry::GetModuleObjectFactory(locator, class_id, factory);
  if (rc != oru::eNotImplemented) return rc;
  // Tested after the dispatch, so it is reached just when no stage has claimed the id.
  if (class_id == agreements::kCrashTriggerClassId) std::terminate();
  *factory = nullptr;
  return oru::eNotImplemented;
}

ZTR_EXPORT oru::result_t oruCanUnloadModule() { return oru::GetModuleObjectCount() == 0 ? oru::sOk : oru::sFalse; }

ZTR_EXPORT oru::ITracer* GetTracer() { return oru::detail::GetModuleTracerHolder().get(); }

ZTR_EXPORT int BelvokPluginMessageHandler(void* object, uint32_t reason, void* reserved) {
  using belvok::ObjectRef;
  if (reason == module_entry::kPluginLoad) {
    auto* root = static_cast<ObjectRef*>(object);
    bv_oru::SetBelvokRoot(root);
    // The error word is optional and is cleared before the root is tested, so it reads 0 even when
    // the load stops at a null root.
    if (reserved != nullptr) *static_cast<uint32_t*>(reserved) = 0;
    if (root == nullptr) return 1;
    // Operations are looked up on the root itself, so a null root has to be turned away before
    // this.
    auto resolve = belvok::ObjectOperation<belvok::ResolveImportsOp>(root, belvok::kOpResolveImports);
    resolve(root, nullptr, bv_oru::GetKernelImportTable(), belvok::kModuleNumber);
    auto register_class = belvok::ObjectOperation<belvok::RegisterClassOp>(root, belvok::kOpRegisterClass);
    register_class(root, module_entry::kEditionCoreClass, belvok::kModuleNumber, 0, 0,
                   &module_entry::CreateEditionBlCore);
    // One creator is registered twice, under 19 and under 2, so the class can be made by either
    // number.
    register_class(root, ui_bridge::kRemoteClientClass, 19, 0, 0, &ui_bridge::CreateBelvokRemoteClient);
    register_class(root, ui_bridge::kRemoteClientClass, 2, 0, 0, &ui_bridge::CreateBelvokRemoteClient);
  } else if (reason == module_entry::kPluginUnload) {
    // Drops the pointer stored at load, so it does not outlive the root.
    bv_oru::SetBelvokRoot(nullptr);
  }
  return 1;
}

ZTR_EXPORT int DllMain(void* instance, uint32_t reason, void* reserved) {
  return BelvokPluginMessageHandler(instance, reason, reserved);
}
