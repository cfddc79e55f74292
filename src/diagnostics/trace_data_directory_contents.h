// TraceDataDirectoryContents (class id 0xD18CFCAA): evidence about the data
// and bases folders in the trace. Once the logics exist it warns when the
// bases folder is empty or holds no XML file (telling the host's debug
// settings), and when the cloud-network settings database is missing from
// the data folder, which it then lists; at the delayed start-up it lists
// the data folder. Listings happen only while tracing is on, later, on the
// logic's asynchronous execution. Nothing on disk changes.
//
// Threading: the checks run on the threads that deliver the events; a
// listing runs on the pool with its own copy of the path. No state.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/basic_string.h"

namespace diagnostics {

inline constexpr oru::clsid_t kTraceDataDirectoryContentsClassId = 0xD18CFCAA;
// How deep a listing goes: the folder and its direct subfolders.
inline constexpr uint32_t kFolderListingDepth = 2;

extern const product_platform::LogicRegistration kTraceDataDirectoryContentsRegistration;

class TraceDataDirectoryContents final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<bl_lib::IObjectInitDoneEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit TraceDataDirectoryContents(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // The bases folder's check, then the database's; always 0.
  oru::result_t OnObjectInitDone() override;
  // The data folder's listing, or "Failed to get path" without one.
  void OnDelayedStartup() override;

  void CheckBasesFolder();
  void CheckCloudNetworkDatabase();
  // Plans the listing of `folder` when tracing of kind 1, 4 or 2 is on.
  void TraceFolderContents(const oru::string16_t& folder);
  // The first of the kinds 1, 4 and 2 that the host's trace channels answer
  // enabled decides; no channels, or a failed answer, count as off.
  bool IsAnyTracingEnabled();

 private:
  ~TraceDataDirectoryContents() override = default;

  // The variable's value, empty when it is not defined.
  oru::string16_t Expand(const char16_t* variable);
};

}  // namespace diagnostics
