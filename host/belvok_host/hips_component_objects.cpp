/*
 * Answers one kind of create request on the root's system table from a HIPS component and passes
 * the rest on. The installer saves the handler that kOpCreateObject has at that moment, then puts
 * a lambda in its place which holds the root, the component and the saved handler. A request with
 * both HIPS ids, made on the root's own system object, goes to MakeSettingsObject; others go to
 * the saved handler, or get eNotSupported if there was none.
 */
#include "belvok_host/hips_component_objects.h"

#include "core/public/belvok_root_services.h"
#include "runtime/result.h"
#include "settings_upgrade/public/hips_host.h"

namespace belvok_host {

namespace {

// Going through uint32_t keeps the upper half of a 64-bit word zero: 0x800000C5 comes back as
// 0x00000000800000C5, not sign-extended.
uintptr_t Answer(oru::result_t code) noexcept { return static_cast<uint32_t>(code); }

}  // namespace

void InstallHipsComponentObjects(BelvokRoot& root, oru_host::HipsComponentHost* component) {
  BelvokRoot* const host = &root;
  // Read before SetOpHandler replaces it, or the earlier behaviour could no longer be reached from
  // the lambda.
  const BelvokRoot::OpHandler make_other = root.OpHandlerFor(BelvokRoot::Table::System, belvok::kOpCreateObject);
  root.SetOpHandler(BelvokRoot::Table::System, belvok::kOpCreateObject,
                    [host, component, make_other](void* self, const BelvokRoot::Words& args) {
                      const bool hips = static_cast<uint32_t>(args[1]) == hips::kHipsObjectInterface &&
                                        static_cast<uint32_t>(args[2]) == hips::kHipsObjectPlugin;
                      if (self == static_cast<const void*>(host->System()) && hips) {
                        auto** out = reinterpret_cast<belvok::ObjectRef**>(args[0]);
                        if (out == nullptr) return Answer(oru::eInvalidArgument);
                        *out = nullptr;
                        // The out pointer is already cleared here, so a caller that ignores the
                        // result sees null and no stale object.
                        if (component == nullptr) return Answer(belvok::kBelvokNotFound);
                        return Answer(component->MakeSettingsObject(out));
                      }
                      return make_other ? make_other(self, args) : Answer(oru::eNotSupported);
                    });
}

}  // namespace belvok_host
