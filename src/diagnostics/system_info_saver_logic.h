// SystemInfoSaverLogic (class id 0xED49340A): writes the system-information
// report of an error report. The product's own executable, started with the
// keyword "YRLLAUNCH", acts as the system-information tool; the logic waits
// for it (30 minutes at most, a stop request asked once a second), appends
// an inventory of the product's module files with their versions and moves
// the result where the caller asks. Stateless.
//
// Threading: SaveSystemInfoToFile blocks the caller's thread; the stop
// request is called on it. No lock.
#pragma once

#include <cstdint>
#include <functional>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "diagnostics/public/error_reports.h"
#include "runtime/basic_string.h"
#include "win32/system/types.h"

namespace error_reporting {

inline constexpr const char* kSystemInfoSaverSource = "zad_platform/src/bl_lib/logic/error_report/system_info_saver_logic";
// How long the tool may run, and how often the stop request is asked.
inline constexpr uint64_t kSystemInfoToolTimeoutMs = 1'800'000;
inline constexpr uint32_t kSystemInfoPollMs = 1000;

extern const product_platform::LogicRegistration kSystemInfoSaverRegistration;

// The tool's command line: "<tool>" YRLLAUNCH /filename="<base>" /eula=1 /l=<mode>.
oru::string16_t MakeSystemInfoToolCommandLine(const oru::string16_t& tool_path, const oru::string16_t& output_base,
                                              uint32_t mode);

class SystemInfoSaverLogic final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl, product_platform::Served<ISystemInfoSaver>> {
 public:
  explicit SystemInfoSaverLogic(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // Throws oru::CheckResultFailedException when the temp folder cannot be
  // read or no GUID can be made; every other failure is the result.
  oru::result_t SaveSystemInfoToFile(const char16_t* destination, uint32_t mode,
                                     const std::function<bool()>& stop) override;

  oru::result_t RunYrlAndWaitForCompletion(const oru::string16_t& tool_path, const oru::string16_t& command_line,
                                           const std::function<bool()>& stop);
  void WriteProductFilesInfo(const oru::string16_t& result_file);

 private:
  ~SystemInfoSaverLogic() override = default;

  oru::string16_t Expand(const char16_t* variable);
  // The tool output base: temp folder + "{GUID}_~sysinfo".
  oru::string16_t MakeOutputBase();
  void WriteFolderFilesInfo(::win32::HANDLE file, const oru::string16_t& folder, bool bases);
  void WriteFileVersionLine(::win32::HANDLE file, const oru::string16_t& path);
};

}  // namespace error_reporting
