// Loads the automatic-test facade, a library beside the module that the
// maker's test machines install, and hands it the business logic's context
// and the older framework's root object. Present only in builds made with
// the CMake option ZTR_TEST_FACADE (test builds): elsewhere Load answers
// 0x80000042 and touches nothing, since a loaded facade gets full access to
// the product and is checked by its file version only.
//
// Threading: Load and Unload are called by the life-cycle logic on one
// thread at a time.
#pragma once

#include <cstdint>

#include "core/framework/logic_context.h"
#include "runtime/basic_string.h"
#include "runtime/belvok_abi.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "win32/system/types.h"

namespace platform::bl {

inline constexpr const char* kTestFacadeLoaderSource = "platform/include/platform/bl/test_facade_loader";
inline constexpr const char16_t* kTestFacadeFileName = u"morvanelab.platform.facade.so";
inline constexpr const char16_t* kTestFacadeReferenceFileName = u"bl.so";
// The facade's version differs from the module's.
inline constexpr oru::result_t kTestFacadeVersionMismatch = static_cast<oru::result_t>(0x8000005B);

// The facade's exports.
using TestFacadeInitialize = void (*)(product_platform::LogicContext* context, belvok::ObjectRef* root);
using TestFacadeUninitialize = void (*)();

class TestFacadeLoader {
 public:
  // The tracer "bl\tTestFacadeLoader" over the locator's; without one it
  // throws oru::CheckResultFailedException (line 27).
  explicit TestFacadeLoader(oru::IServiceLocator* locator);
  // Unloads.
  ~TestFacadeLoader();
  TestFacadeLoader(const TestFacadeLoader&) = delete;
  TestFacadeLoader& operator=(const TestFacadeLoader&) = delete;

  // 0 with the facade loaded and initialised; 0x80000042 outside an
  // automatic-test environment; 0x8000005B when the facade's file version
  // differs from the module's; the load's failure. A facade without
  // "Initialize" throws oru::CheckResultFailedException (line 70).
  oru::result_t Load(product_platform::LogicContext* context);
  // Calls the facade's "Uninitialize" and forgets the module (which stays
  // mapped); failures are traced and swallowed.
  void Unload() noexcept;

  bool loaded() const noexcept { return m_module != nullptr; }

 private:
  oru::string16_t m_facade_name;
  oru::string16_t m_reference_name;
  win32::HMODULE m_module = nullptr;
  oru::objptr_t<oru::ITracer> m_tracer;
};

}  // namespace platform::bl
