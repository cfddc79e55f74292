// VantBlCore: the edition's business-logic core, the object of class (43, 34)
// that the framework creates and starts. It is a BlCore in every respect but
// its start hook, which registers every logic record with the container and
// attaches the edition's configurators: one function per logic that sets an
// edition-specific value on it right after the container created it.
//
// Threading: the start hook runs on the starting thread; a configurator runs
// on whichever thread creates its logic, inside the container's creation.
#pragma once

#include <cstdint>
#include <vector>

#include "core/framework/factory_container.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/bl_core.h"

namespace bl_lib {

inline constexpr const char* kEditionCoreSource = "tolvan/zad_platform/src/bl_lib/vant_bl_core";

class VantBlCore final : public BlCore {
 public:
  VantBlCore(belvok::FrameworkObjectHead* head, belvok::ObjectRef* parent) : BlCore(head, parent) {}

  // A new core in a block of `parent`'s heap; null when there is none.
  static void* Create(belvok::ObjectRef* parent) noexcept { return CreateCoreObject<VantBlCore>(parent); }

  // RegisterLogics, then the configurators in table order. Failures are
  // exceptions and fail the start.
  void StartHook() override;
};

// The size of the block Create takes from the parent's heap.
inline constexpr size_t kEditionCoreBlockSize = kCoreObjectOffset + sizeof(VantBlCore);

// One configurator of the edition: the class id it is attached to, the
// interface it receives (0: the logic itself) and what it does.
struct EditionConfigurator {
  oru::clsid_t clsid;
  oru::iid_t iid;
  void (*configure)(BlCore& core, oru::IObject* object);
};

// The seventeen configurators, in the order they are attached.
const std::vector<EditionConfigurator>& EditionConfigurators();

// Attaches every configurator to `container`; `core` is what configurator 1
// asks for the deciders, and must outlive the container.
void AttachEditionConfigurators(product_platform::FactoryContainer& container, BlCore& core);

// The tables the start hook registers: the production tables unless a test
// gives its own (null: the production tables again).
void SetEditionTables(const RegistrationTables* tables) noexcept;

}  // namespace bl_lib
