/*
 * Runs a settings upgrade from file to live product and holds the version stepping that derived
 * upgraders use. Upgrade reads the file, RunChecked parses it and turns away settings that do not
 * fit, and Run changes a working copy of the product profile before applying it. Failures travel
 * as exceptions up to Upgrade, which deletes the profiles cloned so far and returns a result code.
 * The order inside Run matters, since later phases read what earlier ones left in the old tree,
 * the profile and the sets of names.
 */
#include "settings_upgrade/settings_upgrader_base.h"

#include <cstdio>
#include <iterator>

#include <cstring>
#include <optional>
#include <string_view>

#include "common/environment_variables.h"
#include "core/public/profile_structures.h"
#include "network/public/proxy_detector.h"
#include "network/public/proxy_provider.h"
#include "platform_utils/load_file_contents.h"
#include "platform_utils/user_token.h"
#include "runtime/belvok_result.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/module_tracer.h"
#include "runtime/service_locator.h"
#include "runtime/trace_stream.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/oru_settings_holder_helpers.h"
#include "settings_upgrade/oru_settings_operations.h"
#include "settings_upgrade/parental_control_upgrade.h"
#include "settings_upgrade/product_config_phases.h"
#include "settings_upgrade/profile_fixups.h"
#include "settings_upgrade/public/oru_settings_holder.h"
#include "settings_upgrade/settings_dump.h"
#include "settings_upgrade/settings_utils.h"
#include "settings_upgrade/version_to_version_upgrader.h"

namespace bl::upgrade {

namespace {

using TreePtr = std::shared_ptr<ISettingsTree>;
using StepRunner = oru::result_t (*)(const TreePtr&, const TreePtr&, belvok::ObjectRef*, ILegacyComponentRegistry*);

// Gives step classes that differ by their version numbers one common signature, so that kSteps can
// hold them as plain function pointers. The step object lives for a single call.
template <uint32_t From, uint32_t To>
oru::result_t RunStep(const TreePtr& source, const TreePtr& destination, belvok::ObjectRef* task_manager,
                      ILegacyComponentRegistry* registry) {
  DefaultVersionToVersionUpgrader<From, To> step;
  step.Init(source, destination, task_manager, registry);
  return step.Upgrade();
}

oru::result_t RunPlainStep(const TreePtr& source, const TreePtr& destination, belvok::ObjectRef* task_manager,
                           ILegacyComponentRegistry* registry) {
  VersionToVersionUpgrader step;
  step.Init(source, destination, task_manager, registry);
  return step.Upgrade();
}

struct StepRow {
  uint32_t from;
  uint32_t to;
  StepRunner run;
};

// Pairs that have a step class of their own. A pair that is not listed, such as 17 to 17 or 16 to
// 17, falls back to RunPlainStep in RunVersionStep, which allows that for targets up to 17.
constexpr StepRow kSteps[] = {
    {17, 18, &RunStep<17, 18>},     {18, 18, &RunStep<18, 18>},     {18, 19, &RunStep<18, 19>},
    {19, 19, &RunStep<19, 19>},     {19, 20, &RunStep<19, 20>},     {20, 20, &RunStep<20, 20>},
    {20, 21, &RunStep<20, 21>},     {21, 21, &RunStep<21, 21>},     {21, 211, &RunStep<21, 211>},
    {211, 211, &RunStep<211, 211>}, {211, 212, &RunStep<211, 212>}, {212, 212, &RunStep<212, 212>},
    {212, 213, &RunStep<212, 213>}, {213, 213, &RunStep<213, 213>},
};

// The order of versions is this list and not arithmetic: 211 follows 21. Steps to a neighbour must
// be found through PreviousVersion, as subtracting one would give 210.
constexpr uint32_t kOrder[] = {13, 14, 15, 16, 17, 18, 19, 20, 21, 211, 212, 213};

// The format must take one number, or two when `two` is set. Text beyond the buffer is cut by
// snprintf, and the characters are widened one by one, which suits ASCII formats.
oru::string16_t Message(const char* format, uint32_t a, uint32_t b, bool two) {
  char text[96];
  if (two) {
    std::snprintf(text, sizeof text, format, static_cast<int>(a), static_cast<int>(b));
  } else {
    std::snprintf(text, sizeof text, format, static_cast<int>(a));
  }
  oru::string16_t out;
  for (const char* c = text; *c != '\0'; ++c) out.push_back(static_cast<char16_t>(*c));
  return out;
}

}  // namespace

// Looks the version up in kOrder and returns the entry before it: 211 gives 21. The search starts
// at the second entry, so 13 gives 0 just as an unknown version does, and callers that accept 13
// must tell the two apart.
uint32_t SettingsUpgraderBase::PreviousVersion(uint32_t version) noexcept {
  for (size_t i = 1; i < std::size(kOrder); ++i) {
    if (kOrder[i] == version) return kOrder[i - 1];
  }
  return 0;
}

// Runs one step, either within a version (from equals to) or to the next one. Both trees may be
// the same object, in which case the step works in place. A failing step becomes an
// UpgradeException that names both versions.
void SettingsUpgraderBase::RunVersionStep(uint32_t from, uint32_t to, const TreePtr& source,
                                          const TreePtr& destination) {
  StepRunner run = nullptr;
  for (const StepRow& row : kSteps) {
    if (row.from == from && row.to == to) run = row.run;
  }
  if (run == nullptr) {
    // Without a step class the pair must still make sense: the target is a known version up to 17,
    // and the start is that version or its direct predecessor. So 15 to 17 is refused, because 16
    // comes before 17.
    if (to > 17 || PreviousVersion(to) == 0 || (from != to && PreviousVersion(to) != from)) {
      throw oru::CheckFailedException(kUpgraderBaseFile, __LINE__);
    }
    run = &RunPlainStep;
  }
  const oru::result_t rc = run(source, destination, m_task_manager, m_legacy_registry);
  if (oru::Failed(rc)) {
    throw UpgradeException(kUpgraderBaseFile, from == to ? 72 : 61, rc,
                           Message("Upgrading from %i to %i", from, to, true));
  }
}

// Takes a tree from the previous version to `version` and returns the result. It first runs the
// previous version's own step in place, then the step across. With same_tree the source itself is
// carried on and returned; otherwise the target is a fresh tree loaded from that version's
// defaults, and the source is just read from.
TreePtr SettingsUpgraderBase::UpgradeToVersion(uint32_t version, const TreePtr& source, bool same_tree) {
  const uint32_t previous = PreviousVersion(version);
  // 213 is refused because its target is the current product's tree, which UpgradeToVersion213
  // receives from its caller.
  if (previous == 0 || version > 212) throw oru::CheckFailedException(kUpgraderBaseFile, __LINE__);
  TreePtr result;
  RunVersionStep(previous, previous, source, source);
  if (same_tree) {
    result = source;
  } else {
    const char16_t* defaults = GetDefaultsVersion(version);
    oru::result_t rc = oru::eInvalidArgument;
    // Exceptions of the runtime are turned into a result code here, so a failed load is reported
    // as an UpgradeException that tells which version's defaults were wanted. Other exceptions
    // pass through unchanged.
    try {
      rc = LoadDefaultConfig(&result, defaults);
    } catch (const oru::ResultCodeException& e) {
      rc = e.result();
    } catch (const oru::Exception&) {
      rc = oru::eUnexpected;
    }
    if (oru::Failed(rc)) {
      throw UpgradeException(kUpgraderBaseFile, 84, rc, Message("Loading defaults for version %i", version, 0, false));
    }
  }
  RunVersionStep(previous, version, source, result);
  return result;
}

// The last stretch: the old tree is completed at 212, then written into the current tree. The
// return value is 0 on any normal return; failures come as exceptions from RunVersionStep.
int SettingsUpgraderBase::UpgradeToVersion213(const TreePtr& old_tree, const TreePtr& current_tree) {
  RunVersionStep(212, 212, old_tree, old_tree);
  RunVersionStep(212, 213, old_tree, current_tree);
  return 0;
}

}  // namespace bl::upgrade

// ---- the run ------------------------------------------------------------------

namespace bl::upgrade {

namespace {

using oru::result_t;

constexpr const char* kDriverFile = "zad_platform/src/bl_lib/upgrade/core/settings_upgrader_base";
constexpr uint32_t kTmGetProfile = 2;
constexpr uint32_t kTmDeleteProfile = 6;
constexpr uint32_t kTmCloneProfile = 9;

oru::ITracer* Tracer() noexcept { return oru::detail::GetModuleTracerHolder().get(); }

// Only writes the trace line; the caller still has to return its own error code.
void TraceFailedCondition(uint32_t line, const char* expression) noexcept {
  const oru::detail::CheckLocation location{kDriverFile, static_cast<int32_t>(line), expression, "bool"};
  ORU_TRACE(Tracer(), 300, << location << "result = false");
}

[[noreturn]] void ThrowUpgrade(result_t rc, uint32_t line) { throw UpgradeException(kDriverFile, line, rc); }

// Which check a call uses decides how its failure leaves Upgrade: codes thrown here are translated
// by BelvokErrorToOruResult, while those from CheckResult go through ManageException. Framework
// codes therefore belong here and oru codes there.
void CheckUpgrade(result_t rc, uint32_t line) {
  if (oru::Failed(rc)) ThrowUpgrade(rc, line);
}

void CheckResult(result_t rc, uint32_t line) {
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kDriverFile, line, rc);
}

// Calls one operation of the task manager by its slot number. Operations take their arguments as
// integers, so pointers are cast by the callers and must stay valid until the call returns. The
// low 32 bits of the answer are the result code.
result_t Tm(belvok::ObjectRef* task_manager, uint32_t slot, uintptr_t a0, uintptr_t a1) {
  if (task_manager == nullptr) return oru::eInvalidArgument;
  const uintptr_t answer =
      belvok::ObjectOperation<belvok::TmObjectOp>(task_manager, slot)(task_manager, a0, a1, 0, 0, 0, 0);
  return static_cast<result_t>(static_cast<uint32_t>(answer));
}

result_t GetProfile(belvok::ObjectRef* task_manager, const std::string& name, cSerializable* record) {
  return Tm(task_manager, kTmGetProfile, reinterpret_cast<uintptr_t>(name.c_str()),
            reinterpret_cast<uintptr_t>(record));
}

// Any failure to read the profile counts as "not there"; the record itself is thrown away.
bool HasProfile(belvok::ObjectRef* task_manager, const std::string& name) {
  cProfileBase record;
  return oru::Succeeded(GetProfile(task_manager, name, &record));
}

// Runs inside the exception handlers of Upgrade, so it goes on past a failure: a profile that
// cannot be deleted is traced and the next one is tried.
void DeleteProfiles(belvok::ObjectRef* task_manager, const std::vector<std::string>& names) noexcept {
  for (const std::string& name : names) {
    const result_t rc = Tm(task_manager, kTmDeleteProfile, reinterpret_cast<uintptr_t>(name.c_str()), 0);
    if (oru::Failed(rc)) {
      bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tCouldn't delete profile %s, error: %terr", name.c_str(),
                                     rc);
    }
  }
}

void CloneBackupProfiles(belvok::ObjectRef* task_manager, const ChildNameList& names,
                         std::vector<std::string>* cloned) {
  for (const cStringObj& name : names) {
    const std::string target = ToNarrow(TextOf(name));
    // A profile that already exists is left alone and not recorded, so a later rollback does not
    // delete something this run did not create.
    if (HasProfile(task_manager, target)) continue;
    const result_t rc = Tm(task_manager, kTmCloneProfile, reinterpret_cast<uintptr_t>("Backup"),
                           reinterpret_cast<uintptr_t>(target.c_str()));
    if (oru::Failed(rc)) {
      bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tCouldn't clone %s, error: %terr", target.c_str(), rc);
      ThrowUpgrade(rc, __LINE__);
    }
    // Recorded straight after the clone succeeded. If the next name fails, the list already holds
    // the earlier clones, and Upgrade deletes them.
    cloned->push_back(target);
  }
}

// The old registry's "ProductType" when it is text of either kind.
std::u16string GetOldProductType(ISettingsTree& old_tree) {
  ORU_TRACE(Tracer(), 700, << "UPGR\tGetting old product type");
  ValueRecord value;
  std::u16string type;
  bool present = false;
  // A failed read is not an error: the type stays empty, and RunChecked accepts an empty type
  // without a compatibility test.
  if (oru::Succeeded(old_tree.GetRootValue(&value, "ProductType")) && value.data != nullptr) {
    const auto* bytes = static_cast<const char*>(value.data);
    if (value.type == belvok::reg_type::kText8) {
      std::string_view text(bytes, value.size);
      while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
      type = ToWide(text);
      present = true;
    } else if (value.type == belvok::reg_type::kText16) {
      // The bytes are copied out unit by unit, so they need no alignment. Reading stops at the
      // first zero, and an odd last byte is ignored.
      for (uint32_t i = 0; i + 1 < value.size; i += 2) {
        char16_t c = 0;
        std::memcpy(&c, bytes + i, 2);
        if (c == 0) break;
        type.push_back(c);
      }
      present = true;
    }
  }
  if (present) {
    ORU_TRACE(Tracer(), 700, << "UPGR\tOld product type present: " << oru::string16_t(type.data(), type.size()));
  } else {
    ORU_TRACE(Tracer(), 700, << "UPGR\tNo old product type present");
  }
  return type;
}

// A child of the product's profile with an empty holder of service
// settings as its settings.
void AppendHolderProfile(cProfileEx& product, const char16_t* name) {
  // The list makes the slot first and it is filled in place, so a failure further down leaves an
  // incomplete child in `product`. That is harmless in Run, where the profile is a local copy and
  // the exception ends the run.
  cProfileExPtr* slot = product.m_children.m_items.AppendEmpty();
  if (slot == nullptr) ThrowUpgrade(oru::eOutOfMemory, __LINE__);
  CheckUpgrade(slot->holder.Create(cProfileEx::eIID), __LINE__);
  auto* profile = static_cast<cProfileEx*>(slot->holder.get());
  CheckUpgrade(profile->sName.assign_utf16(name), __LINE__);
  CheckUpgrade(profile->m_cfg.settings.Create(OruSettingsHolder::eIID), __LINE__);
}

// A child that cannot be opened comes back as an empty pointer whatever the reason, so callers
// decide whether its absence is an error.
oru::objptr_t<oru::IStorage> OpenChild(oru::IStorage& node, const char* name) {
  oru::objptr_t<oru::IStorage> child;
  if (oru::Failed(node.OpenChild(name, child.put()))) child.reset();
  return child;
}

// Here a missing child is an error, even when the call itself reports success. `line` is the
// caller's, so the exception points at the place that asked.
oru::objptr_t<oru::IStorage> ChildAt(oru::IStorage& node, uint32_t index, uint32_t line) {
  oru::objptr_t<oru::IStorage> child;
  const result_t rc = node.GetChild(index, child.put());
  if (oru::Failed(rc) || !child) {
    throw oru::CheckResultFailedException(kDriverFile, line, oru::Failed(rc) ? rc : oru::eUnexpected);
  }
  return child;
}

// The child's "name"; InvalidResultException when it is not text.
std::u16string NodeName(oru::IStorage& node, uint32_t line) {
  oru::variant_t value;
  const result_t rc = node.GetValue("name", &value, 0);
  if (oru::Failed(rc) || value.tag() != oru::variant_t::kString16) {
    throw oru::InvalidResultException(kDriverFile, line, oru::Failed(rc) ? rc : oru::eInvalidType);
  }
  const oru::string16_t& text = value.get<oru::string16_t>();
  return std::u16string(text.data(), text.size());
}

uint32_t ChildCount(oru::IStorage& node, uint32_t line) {
  uint32_t count = 0;
  CheckResult(node.GetChildCount(&count), line);
  return count;
}

// The first old traffic interceptor is renamed so that its settings are
// not carried over.
void RenameTcpInterceptor(oru::IStorage* oru_settings) {
  static constexpr char16_t kInterceptor[] = u"traffic_processing.traffic_monitor.TcpInterceptor";
  // Missing settings or a missing "services" node end the upgrade with an exception, unlike in
  // DisallowAntiBannerStart, which traces a missing node and returns.
  if (oru_settings == nullptr) CheckResult(oru::eNotFound, __LINE__);
  const oru::objptr_t<oru::IStorage> services = OpenChild(*oru_settings, "services");
  if (!services) CheckResult(oru::eNotFound, __LINE__);
  const uint32_t count = ChildCount(*services, __LINE__);
  for (uint32_t i = 0; i < count; ++i) {
    const oru::objptr_t<oru::IStorage> child = ChildAt(*services, i, __LINE__);
    if (NodeName(*child, __LINE__) != kInterceptor) continue;
    ORU_TRACE(Tracer(), 700, << "Rename service " << kInterceptor << " so that it would not be upgraded");
    // The name gains a "~" in front, so a lookup by the exact service name no longer finds the
    // entry. Its settings stay in the storage.
    oru::string16_t renamed(u"~");
    renamed.append(kInterceptor);
    CheckResult(child->SetValue("name", oru::variant_t(renamed), 0), __LINE__);
    return;
  }
}

// Old ad blockers come over disabled from the start; the user starts them.
void DisallowAntiBannerStart(oru::IStorage* oru_settings) {
  const oru::objptr_t<oru::IStorage> tasks =
      oru_settings != nullptr ? OpenChild(*oru_settings, "monitoring_tasks") : oru::objptr_t<oru::IStorage>();
  if (!tasks) {
    ORU_TRACE(Tracer(), 700, << "UPGR\tNo \"monitoring_tasks\" node found");
    return;
  }
  const uint32_t count = ChildCount(*tasks, __LINE__);
  for (uint32_t i = 0; i < count; ++i) {
    const oru::objptr_t<oru::IStorage> child = ChildAt(*tasks, i, __LINE__);
    if (NodeName(*child, __LINE__) != u"AntiBannerTask") continue;
    const oru::objptr_t<oru::IStorage> config = OpenChild(*child, "default_config");
    if (!config) CheckResult(oru::eNotFound, __LINE__);
    uint32_t previous = 0;
    // The variant refers to `previous`, so GetValue writes the old number straight into it. The
    // number is just traced, yet a task without this value still fails the upgrade.
    oru::variant_t value = oru::variant_t::reference(&previous);
    const result_t rc = config->GetValue("isStartAllowed", &value, 0);
    if (oru::Failed(rc)) throw oru::InvalidResultException(kDriverFile, __LINE__, rc);
    ORU_TRACE(Tracer(), 700, << "Insert counterfeit isAutostartAllowed value: 0 for AntiBannerTask; prev value: "
                             << previous);
    // The loop goes on after this write, so further entries with the same name are changed too.
    result_t written = config->SetValue("isStartAllowed", oru::variant_t(static_cast<int32_t>(0)), 0);
    // A storage that keeps its values as text takes the number as text.
    if (written == oru::eInvalidType) {
      written = config->SetValue("isStartAllowed", oru::variant_t(oru::string16_t(u"0")), 0);
    }
    CheckResult(written, __LINE__);
  }
}

// The old ad blocker's global switch becomes its task's enabled flag.
void MoveAdBlockerFlag(ISettingsTree& old_tree, belvok::ObjectRef* task_manager, IProductConfig* config) {
  // Selects the node that GetNodeValue reads from further down, so no other node may be selected
  // in between.
  if (oru::Failed(old_tree.SelectNode(u"AdBlocker"))) {
    ORU_TRACE(Tracer(), 700, << "UPGR\tAdBlocker profile not found, will not take special actions.");
    return;
  }
  cProfileBase task;
  if (oru::Failed(GetProfile(task_manager, "AntiBannerTask", &task))) {
    ORU_TRACE(Tracer(), 700, << "UPGR\t" << "AntiBannerTask" << " profile not found, will not take special actions.");
    return;
  }
  if (config == nullptr) return;
  ValueRecord value;
  CheckUpgrade(old_tree.GetNodeValue(&value, u"enabled"), __LINE__);
  // Missing or empty data counts as switched off; otherwise the first byte decides, so the bytes
  // 01 00 00 00 mean enabled.
  const bool enabled = value.data != nullptr && value.size != 0 && *static_cast<const uint8_t*>(value.data) != 0;
  const oru::string8_t name("AntiBannerTask");
  TaskConfiguration record;
  // The record is read, changed in one field and written back, which keeps the task's other
  // settings as they were.
  CheckResult(config->GetTaskConfiguration(name, &record), __LINE__);
  record.enabled = enabled;
  CheckResult(config->SetTaskConfiguration(name, record), __LINE__);
  ORU_TRACE(Tracer(), 700, << "UPGR\tAntiBanner global enabled flag moved manually and is " << (enabled ? 1u : 0u));
}

// The old proxy password is not carried over.
void ResetProxyPassword(IProductConfig& config) {
  const oru::string16_t name(network_services::kProxySettingsComponentName);
  oru::anydescrptr_holder_t<> settings;
  CheckResult(config.GetServiceConfig(name, &settings), __LINE__);
  auto* proxy = settings.get<network_services::ProxySettingsProviderSettings>();
  // The holder can carry settings of other types; without the expected one there is no password
  // field to clear, and the run fails.
  if (proxy == nullptr) throw oru::CheckFailedException(kDriverFile, __LINE__);
  // Just the password is emptied; the other proxy settings are written back as they were read.
  proxy->manualProxy.credentials.password.clear();
  CheckResult(config.SetServiceConfig(name, settings), __LINE__);
  ORU_TRACE(Tracer(), 700, << "UPGR\tSet default ProxySettingsProviderSettings");
}

std::string Narrow16(const oru::string16_t& text) { return ToNarrow(std::u16string_view(text.data(), text.size())); }

}  // namespace

bool SettingsUpgraderBase::ShouldRemovePortalData(uint32_t) { return HasOneTimeRegistrationData(); }

std::u16string SettingsUpgraderBase::RunningProductType() {
  const oru::objptr_t<IEnvironment> environment =
      oru::GetInterfaceChecked<IEnvironment>(bv_oru::GetHostServiceLocator());
  const oru::string16_t type = environment::ExpandWithEnvironment(*environment, u"%ProductType%", oru::string16_t());
  return std::u16string(type.data(), type.size());
}

// An exact comparison, so a difference in letter case makes the types incompatible. RunChecked
// does not ask when the old type is empty.
bool SettingsUpgraderBase::IsProductTypeCompatible(const std::u16string& old_product_type) {
  return RunningProductType() == old_product_type;
}

// The entry point of a run. Wrong arguments are refused before anything is read, and failures
// after that are turned into result codes by the handlers below, so callers need to look only at
// the return value.
oru::result_t SettingsUpgraderBase::Upgrade(const oru::string16_t& path, uint32_t mode, uint32_t flags) {
  if (mode != kImportModeProductUpgrade && mode != kImportModeSettingsImport) {
    TraceFailedCondition(__LINE__, "importMode == ProductUpgrade || importMode == SettingsImport");
    return oru::eInvalidArgument;
  }
  if (path.empty()) {
    TraceFailedCondition(__LINE__, "!filename.empty()");
    return oru::eInvalidArgument;
  }
  // Both locals stand outside the try block because the handlers need them: the clones have to be
  // deleted, and this is done before as_self is reset, under the same identity that created them.
  std::vector<std::string> cloned;
  std::optional<win32::ScopedRevertToSelf> as_self;
  try {
    ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: initialization, upgrade mode is "
                             << (mode == kImportModeProductUpgrade ? "Upgrade" : "Import")
                             << "; ImportFlags: " << oru::detail::HexValue32(flags));
    ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: Start loading config from file " << path);
    // Read as the caller, so that only a file the caller may read is taken.
    file_utils::Bytes contents;
    CheckResult(file_utils::LoadFileContents(path, kMaxSettingsFileSize, contents), __LINE__);
    const std::vector<uint8_t> blob(contents.begin(), contents.end());
    contents.clear();
    as_self.emplace();
    const result_t early = RunChecked(blob, path, mode, flags, &cloned);
    as_self.reset();
    // A code other than sOk means the settings were turned away before Run began, so no profile
    // has been cloned and there is nothing to undo.
    if (early != oru::sOk) return early;
    bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tPhase: Upgrade succeeded");
    return oru::sOk;
  } catch (const UpgradeException& e) {
    DeleteProfiles(m_task_manager, cloned);
    as_self.reset();
    std::string description;
    // Converting the text can throw, and an exception leaving this handler would escape Upgrade;
    // the description then stays empty and the result code is still returned.
    try {
      description = Narrow16(e.message());
    } catch (...) {
      // The outcome is traced without its text.
    }
    bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tPhase: Upgrade failed. Description: %s, error: %terr",
                                   description.c_str(), e.result());
    return bv_oru::BelvokErrorToOruResult(e.result());
  } catch (...) {
    DeleteProfiles(m_task_manager, cloned);
    as_self.reset();
    return oru::ManageException(Tracer(), "UPGR\tPhase: Upgrade failed: ");
  }
}

// Takes the file's contents apart and decides whether they can be used. Unsuitable settings give a
// special return code, while damaged or unreadable ones throw. Nothing in the product has been
// changed up to the call of Run.
oru::result_t SettingsUpgraderBase::RunChecked(const std::vector<uint8_t>& blob, const oru::string16_t& path,
                                               uint32_t mode, uint32_t flags, std::vector<std::string>* cloned) {
  // A settings import drops the portal data whatever the flags say; a product upgrade asks the
  // virtual method.
  const bool remove_portal_data = mode == kImportModeProductUpgrade ? ShouldRemovePortalData(flags) : true;
  if (!IsOruSettingsBlob(blob)) {
    TraceFailedCondition(__LINE__, "oru_settings_operations::IsOruSettingsBlob(settingsBlob)");
    return kUpgradeNotOruSettings;
  }
  std::vector<uint8_t> belvok_blob;
  CheckResult(LoadBelvokSettings(blob, &belvok_blob), __LINE__);
  oru::objptr_t<oru::IStorage> oru_settings;
  oru::objptr_t<oru::IStorage> persistent_data;
  CheckResult(LoadOruSettings(blob, &oru_settings, &persistent_data, remove_portal_data), __LINE__);

  ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: Loading belvok settings");
  std::shared_ptr<ISettingsTree> old_tree;
  CheckUpgrade(LoadFromBlob(belvok_blob, &old_tree), __LINE__);
  const std::u16string old_type = GetOldProductType(*old_tree);
  ORU_TRACE(Tracer(), 800, << DumpOldSettings(belvok_blob));
  uint8_t version8 = 0;
  CheckUpgrade(old_tree->GetSettingsVersion(&version8), __LINE__);
  const uint32_t version = version8;
  ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: Loaded config from file [" << path << "], config version: " << version
                           << " productType: " << oru::string16_t(old_type.data(), old_type.size()));
  // 14 is refused and 15 is accepted, so the version tests in Run see 15 or more.
  if (version < 15) {
    ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: Settins are too old. Ignore settings");
    return kUpgradeSettingsTooOld;
  }
  if (!old_type.empty() && !IsProductTypeCompatible(old_type)) {
    ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: Product type is incompatible. Ignore settings");
    return kUpgradeProductTypeIncompatible;
  }
  // `version` is the number the file came with. Run needs it separately, because the version steps
  // replace old_tree with a tree of a later version.
  Run(old_tree, oru_settings.get(), persistent_data.get(), mode, flags, old_type, version, remove_portal_data,
      cloned);
  return oru::sOk;
}

// Does the upgrade itself. The profile "Product" is fetched into a local copy, the version steps
// and repairs work on that copy, and ApplyProfileConfig hands it to the task manager near the end.
// Other calls reach the product earlier, such as the cloning, the persistent data and the schedule
// settings, so an exception halfway can leave some of these in place.
void SettingsUpgraderBase::Run(std::shared_ptr<ISettingsTree>& old_tree, oru::IStorage* oru_settings,
                               oru::IStorage* persistent_data, uint32_t mode, uint32_t flags,
                               const std::u16string& old_type, uint32_t version, bool remove_portal_data,
                               std::vector<std::string>* cloned) {
  // The product changes from here on; a failure undoes only the clones.
  if (HasProfile(m_task_manager, "Backup")) {
    ORU_TRACE(Tracer(), 700,
              << "UPGR\tFound backup profile in current product, prepare place to copy imported backup data");
    ChildNameList names;
    CheckUpgrade(FindBackupProfiles(&names, old_tree.get()), __LINE__);
    CloneBackupProfiles(m_task_manager, names, cloned);
  }
  cProfileEx product;
  CheckUpgrade(GetProfile(m_task_manager, "Product", &product), __LINE__);
  ORU_TRACE(Tracer(), 800, << DumpProfileSettings(product, "Current belvok settings"));
  // The two holders are added before the current tree is built from the profile, so the version
  // steps find them there. CollectServiceSettings reads the profile again afterwards.
  AppendHolderProfile(product, u"OruServicesSettings");
  AppendHolderProfile(product, u"OruServicesPersistentSettings");
  for (const char16_t* name : {u"WebToolBar", u"Anti_Spam", u"ParCtl"}) {
    CheckUpgrade(CreateUsersDefaultSettings(name, old_tree.get(), product), __LINE__);
  }
  CheckUpgrade(CreateForUnchangedObjectsPlaceholders(old_tree.get(), &product), __LINE__);
  std::shared_ptr<ISettingsTree> current_tree;
  CheckUpgrade(LoadFromProfile(&product, &current_tree), __LINE__);

  ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: starting version dependent upgrade");
  // The steps reach `product` through current_tree, which was made over it; that is why the calls
  // below read the profile directly. old_tree may be another tree after this call.
  UpgradeVersionDependent(old_tree, current_tree);
  ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: version dependent upgrade completed");
  ORU_TRACE(Tracer(), 800, << DumpProfileSettings(product, "Version dependent upgraded belvok settings"));

  ServiceSettingsList service_settings;
  ServiceSettingsList service_persistent_settings;
  // Taken out of the profile now, but service_settings is not applied until the very last call of
  // the run.
  CollectServiceSettings(product, &service_settings, &service_persistent_settings, remove_portal_data);
  m_legacy_components.RunLegacyComponentUpgrades(product);
  if (version < 19) UpgradeParCtlUrlCategories(product);

  const std::u16string running_type = RunningProductType();
  // Versions below 15 have been turned away in RunChecked, so this test means exactly 15.
  if (version <= 15 && (running_type == u"pluxfs" || running_type == u"pluxpc")) RenameTcpInterceptor(oru_settings);
  if (version < 20) DisallowAntiBannerStart(oru_settings);

  ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: starting import settings with AI PDK");
  // The changes to oru_settings above must come before this call, because the configuration is
  // made from that storage. The result may be empty, and the later uses test for that.
  const oru::objptr_t<IProductConfig> config = ExportBelvokSettings(*old_tree, oru_settings);

  ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: starting version independent upgrade");
  UpgradeVersionIndependent(product, config.get(), mode, flags, old_type, version);
  ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: version independent upgrade completed");
  ORU_TRACE(Tracer(), 800, << DumpProfileSettings(product, "Version independent upgraded belvok settings"));

  ProfileNameSet old_profiles;
  CheckUpgrade(old_tree->GetProfileNames(&old_profiles), __LINE__);
  // Two sets steer the rest of the run. `upgraded` starts with the old tree's profile names and
  // goes to both apply calls at the end; `skip` goes to ApplyProductConfigPhase alone. A name that
  // must stay out of both has to be erased here and inserted there, as is done for WebToolBar
  // below.
  UpgradeNameSet upgraded(old_profiles.begin(), old_profiles.end());
  for (const char16_t* kept : {u"AVService", u"ThreatsDisinfector", u"ProcMon", u"SW2U", u"AntiBannerTask",
                               u"Updater"}) {
    upgraded.erase(kept);
  }
  UpgradeNameSet skip = {u"stub_generator.vpn_client.HtmlProvider", u"bl.error_reporting.ErrorReportingLogic",
                         u"Scan_Critical_Areas",   u"Scan_Qscan",
                         u"Scan_Vulnerabilities",  u"Scan_System_Memory",
                         u"Scan_IdleScan"};
  // The language settings are carried over only on request: without the import flag the component
  // joins the skipped ones.
  if ((flags & kImportLocalization) == 0) skip.insert(u"localization_manager.LocalizationManager");
  if (version < 17) {
    MoveAdBlockerFlag(*old_tree, m_task_manager, config.get());
    // Has to happen before ApplyProductConfigPhase receives the configuration, or the old password
    // would go along with it.
    if (config) ResetProxyPassword(*config);
    if (running_type == u"pluxfs") {
      ORU_TRACE(Tracer(), 700, << "UPGR\tRemove Web_Monitoring & Mail_Monitoring profiles from settable list");
      for (const char16_t* name : {u"Mail_Monitoring", u"Web_Monitoring", u"httpscan"}) upgraded.erase(name);
      skip.insert(u"httpscan");
    }
  }
  // The task is taken over when both conditions hold: version 19 with type "lumo" keeps it, while
  // version 18, or version 19 with another type, skips it.
  if (!(version >= 19 && old_type == u"lumo")) skip.insert(u"UserAccountsCheckTask");
  if (version < 19 && running_type == u"pluxfs") {
    ORU_TRACE(Tracer(), 700, << "Ignore " << "WebToolBar" << " settings from old PLUX product.");
    upgraded.erase(u"WebToolBar");
    skip.insert(u"WebToolBar");
  }

  // Persistent data belongs to a product upgrade; a settings import leaves this block out.
  if (mode == kImportModeProductUpgrade) {
    ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: starting application of persistent storage");
    if ((flags & kImportKeepInvestigatorData) == 0) {
      ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: Reset default deny persistent data");
      if (persistent_data != nullptr) {
        // The node is removed before the export below, so the exported storage no longer contains
        // it.
        CheckResult(RemovePersistentStorageNode(persistent_data,
                                                u"app_ctrl.application_investigator.ApplicationInvestigator"),
                    __LINE__);
      }
    }
    ExportPersistentData(persistent_data);
    ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: persistent storage applied");
  }
  // Adds to the configuration from the profile, so it must run after the profile's upgrade and
  // before the configuration is applied.
  if (config && version < 211) TransferTrustedUrls(product, *config);

  ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: set legacy schedule settings");
  ApplyScheduleSettings(m_task_manager, product);
  ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: legacy schedule settings applied");
  if (config) {
    ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: start applying settings with AI PDK");
    ApplyProductConfigPhase(*config, mode, skip, upgraded, m_task_manager);
    ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: applying settings with AI completed");
  }
  ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: start setting profiles config");
  ORU_TRACE(Tracer(), 800, << DumpProfileSettings(product, "Final belvok settings"));
  // Comes after the last change to `product` in this method; a change made to the local copy below
  // this call would be lost.
  ApplyProfileConfig(m_task_manager, product, upgraded);
  ORU_TRACE(Tracer(), 700, << "UPGR\tPhase: start setting ORU services settings");
  // Uses the list that CollectServiceSettings filled earlier, so changes made to the profile since
  // then do not show up in it.
  SetOruServicesSettings(service_settings);
}

}  // namespace bl::upgrade
