#include "diagnostics/trace_data_directory_contents.h"

#include <utility>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "diagnostics/public/debug_settings.h"
#include "platform_utils/directory_trace.h"
#include "platform_utils/file_utils.h"
#include "platform_utils/path_helpers.h"
#include "runtime/boundary.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/vector.h"
#include "ui_bridge/public/trace_channels.h"

namespace diagnostics {

namespace {

using bl_lib::IDelayedStartupEvents;
using bl_lib::IObjectInitDoneEvents;

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/trace_data_directory_contents";

// The trace kinds that count, in the order asked.
constexpr uint32_t kTraceKinds[] = {1, 4, 2};

// The line each creation subscription's check names.
struct SubscriptionCheck {
  template <class E>
  static void CheckFor(oru::result_t result) {
    if constexpr (std::is_same_v<E, bl_lib::IObjectInitDoneEvents>) {
      oru::CheckResult(result, kSource, 30);
    } else {
      static_assert(std::is_same_v<E, bl_lib::IDelayedStartupEvents>);
      oru::CheckResult(result, kSource, 31);
    }
  }
};

}  // namespace

constinit const product_platform::LogicRegistration kTraceDataDirectoryContentsRegistration =
    product_platform::DeclareLogic<TraceDataDirectoryContents,
                                   product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kTraceDataDirectoryContentsClassId});

TraceDataDirectoryContents::TraceDataDirectoryContents(product_platform::LogicContext* context)
    : LogicImpl(context, "TraceDataDirectoryContents") {}

oru::string16_t TraceDataDirectoryContents::Expand(const char16_t* variable) {
  oru::string16_t value;
  environment::ExpandString(*this, &value, variable, u"");
  return value;
}

oru::result_t TraceDataDirectoryContents::OnObjectInitDone() {
  try {
    CheckBasesFolder();
  } catch (...) {
    ManageCurrentException();
  }
  try {
    CheckCloudNetworkDatabase();
  } catch (...) {
    ManageCurrentException();
  }
  return oru::sOk;
}

void TraceDataDirectoryContents::OnDelayedStartup() {
  try {
    const oru::string16_t data = Expand(u"%DataFolder%");
    if (data.empty()) {
      ORU_TRACE(tracer(), 300, << "Failed to get path");
      return;
    }
    TraceFolderContents(data);
  } catch (...) {
    ManageCurrentException();
  }
}

void TraceDataDirectoryContents::CheckBasesFolder() {
  const oru::string16_t bases = Expand(u"%Bases%");
  if (bases.empty()) return;
  if (oru::filesystem::IsEmpty(bases)) ORU_TRACE(tracer(), 500, << "AV bases directory \"" << bases << "\" is empty");

  // Only the folder itself is searched, not its subfolders.
  bool has_xml = false;
  try {
    file_utils::PathList patterns;
    patterns.push_back(oru::string16_t(u"*.xml"));
    file_utils::FolderEnumerator files(bases, file_utils::kRegularFiles);
    oru::string16_t name;
    has_xml = files.Next(patterns, name);
  } catch (const oru::Exception&) {
    has_xml = false;  // a folder that is not there or cannot be listed
  }
  if (has_xml) return;
  ORU_TRACE(tracer(), 500, << bases << " has no *.xml files");
  oru::objptr_t<IDebugSettings> debug;
  if (oru::Succeeded(locator()->GetInterface(IDebugSettings::iid, 0, debug.put_void())) && debug) {
    debug->SetBasesState(0);
  }
}

void TraceDataDirectoryContents::CheckCloudNetworkDatabase() {
  const oru::string16_t data = Expand(u"%DataFolder%");
  const oru::string16_t product_type = Expand(u"%ProductType%");
  const bool helper_files = !Expand(u"%DnxHlpPackedFileName%").empty() && !Expand(u"%DnxHlpFileName%").empty() &&
                            !Expand(u"%DnxClntPackedConfigName%").empty() && !Expand(u"%DnxClntConfigName%").empty();
  const bool packed_config = !Expand(u"%DnxConfigPackedFileName%").empty();
  const bool config = !Expand(u"%DnxConfigFileName%").empty();
  if (data.empty() || !(helper_files || packed_config || config)) return;

  oru::string16_t name(u"settings_");
  name += product_type;
  name += u".kvdb";
  oru::string16_t path = data;
  oru::filesystem::PathAppend(path, name.c_str());
  uint32_t attributes = 0;
  if (oru::Succeeded(oru::filesystem::GetFileAttributes(path, attributes))) return;
  TraceFolderContents(data);
  ORU_TRACE(tracer(), 500, << name << " not exist");
}

bool TraceDataDirectoryContents::IsAnyTracingEnabled() {
  oru::objptr_t<ITraceChannels> channels;
  if (oru::Failed(locator()->GetInterface(ITraceChannels::iid, 0, channels.put_void())) || !channels) return false;
  for (const uint32_t kind : kTraceKinds) {
    uint32_t value = 0;
    bool enabled = false;
    if (oru::Succeeded(channels->GetChannelState(kind, &value, &enabled)) && enabled) return true;
  }
  return false;
}

void TraceDataDirectoryContents::TraceFolderContents(const oru::string16_t& folder) {
  if (!IsAnyTracingEnabled()) return;
  ExecuteAsync([this, folder] { file_utils::TraceDirectoryContents(tracer(), folder, kFolderListingDepth); });
}

}  // namespace diagnostics
