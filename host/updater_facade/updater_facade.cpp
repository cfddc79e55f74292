// The updater facade: a library beside the module that makes the host's
// patch manager for a client whose host offers none. Its object factory of
// class 0x78E810F9 makes the patch-manager creator (0xAB8C6346); the
// creator makes a patch manager over the host's registry.
#include <cstdint>

#include "oru_host/simulations/patch_manager_host.h"
#include "runtime/iobject.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/service_locator.h"
#include "updates/public/patch_manager.h"

namespace {

class FacadePatchManager final : public oru::ObjectImpl<updates::IPatchManager> {
 public:
  oru::result_t EnumDownloadedPatches(std::vector<updates::PatchRecord>* p) override {
    return m_host.EnumDownloadedPatches(p);
  }
  oru::result_t EnumInstalledPatches(std::vector<updates::PatchRecord>* p) override {
    return m_host.EnumInstalledPatches(p);
  }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  oru::result_t InstallOnReboot(const updates::InstallOnRebootRequest& r) override { return m_host.InstallOnReboot(r); }
  oru::result_t Reserved11() override { return oru::eNotImplemented; }
  oru::result_t Reserved12() override { return oru::eNotImplemented; }
  oru::result_t GetPatchInformation(const updates::PatchRecord& patch, updates::PatchInformation* out) override {
    return m_host.GetPatchInformation(patch, out);
  }

 private:
  ~FacadePatchManager() override = default;
  oru_host::PatchManagerHost m_host;
};

class Creator final : public oru::ObjectImpl<updates::IPatchManagerCreator> {
 public:
  oru::result_t CreatePatchManager(const updates::PatchManagerSettings&, updates::IPatchManager** out) override {
    if (out == nullptr) return oru::eInvalidArgument;
    *out = new FacadePatchManager();
    return oru::sOk;
  }

 private:
  ~Creator() override = default;
};

class Factory final : public oru::ObjectImpl<oru::IObjectFactory> {
 public:
  oru::result_t CreateInstance(oru::IServiceLocator*, oru::iid_t iid, void** out) override {
    if (out == nullptr) return oru::eInvalidArgument;
    *out = nullptr;
    if (iid != updates::IPatchManagerCreator::iid) return oru::eNoInterface;
    *out = static_cast<updates::IPatchManagerCreator*>(new Creator());
    return oru::sOk;
  }

 private:
  ~Factory() override = default;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) oru::result_t oruGetObjectFactory(oru::IServiceLocator*,
                                                                                     uint32_t class_id,
                                                                                     oru::IObjectFactory** factory) {
  if (factory == nullptr) return oru::eInvalidArgument;
  *factory = nullptr;
  if (class_id != updates::kPatchManagerFactoryClassId) return oru::eNotImplemented;
  *factory = new Factory();
  return oru::sOk;
}
