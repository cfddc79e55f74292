// The host's application-control objects as the product reads them: a
// process, its application, and the application's executable module with
// its version texts. Only the operations the product calls are given; the
// ids are those of the host's process family.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace app_ctrl {

// The module's four version texts in the host's order.
struct ModuleVersionInfo {
  oru::string16_t texts[4];
};

struct IModuleInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0x5553FB32;
  virtual oru::result_t Reserved3() = 0;                             // slot 3
  virtual oru::result_t GetPath(oru::string16_t* path) = 0;           // slot 4
  virtual oru::result_t Reserved5() = 0;                             // slot 5
  virtual oru::result_t GetVersion(ModuleVersionInfo* version) = 0;  // slot 6

 protected:
  ~IModuleInfo() = default;
};

struct IApplication : oru::IObject {
  static constexpr oru::iid_t iid = 0x5553FB31;
  virtual oru::result_t GetId(uint64_t* id) = 0;                           // slot 3
  virtual oru::result_t GetExecutableModule(IModuleInfo** module) = 0;    // slot 4

 protected:
  ~IApplication() = default;
};

struct IProcess : oru::IObject {
  static constexpr oru::iid_t iid = 0x5553FB30;
  virtual oru::result_t Reserved3() = 0;                            // slot 3
  virtual oru::result_t Reserved4() = 0;                            // slot 4
  virtual oru::result_t GetApplication(IApplication** application) = 0;  // slot 5
  virtual oru::result_t Reserved6() = 0;                            // slot 6
  // The application that hosts the process; 1 (nothing written) when the
  // process runs on its own.
  virtual oru::result_t GetHostApplication(IApplication** application) = 0;  // slot 7

 protected:
  ~IProcess() = default;
};

// A process's category as the host's categorizer judges it; what the id
// means is the categorizer's business. The interface id is ours: the object
// is only ever handed out by the categorizer.
struct IProcessCategory : oru::IObject {
  static constexpr oru::iid_t iid = 0x7B7D152B;
  virtual oru::result_t GetId(std::array<uint8_t, 16>* id) = 0;  // slot 3

 protected:
  ~IProcessCategory() = default;
};

inline constexpr oru::clsid_t kProcessCategorizerClassId = 0xA81ADD27;

struct IProcessCategorizer : oru::IObject {
  static constexpr oru::iid_t iid = 0x7B7D152A;
  virtual oru::result_t GetProcessCategory(IProcess* process, IProcessCategory** category) = 0;  // slot 3

 protected:
  ~IProcessCategorizer() = default;
};

}  // namespace app_ctrl
