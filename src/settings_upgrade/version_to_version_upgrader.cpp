#include "settings_upgrade/version_to_version_upgrader.h"

#include <new>

#include "settings_upgrade/belvok_framework.h"

namespace bl::upgrade {

namespace {

std::u16string PathText(const cStringObj& path) { return TextOf(path); }

cStringObj StepPath(const char* text) {
  cStringObj path;
  if (oru::Failed(path.assign_cp_minus12(text))) throw std::bad_alloc();
  return path;
}

}  // namespace

oru::result_t SettingsTreePair::SelectInSource(const cStringObj& path) {
  return m_source->SelectNode(PathText(path).c_str());
}

oru::result_t SettingsTreePair::SelectInBoth(const cStringObj& path) {
  const oru::result_t rc = SelectInSource(path);
  if (oru::Failed(rc)) return rc;
  if (OneTree()) return oru::sOk;
  return m_destination->SelectNode(PathText(path).c_str());
}

oru::result_t SettingsTreePair::MoveProfilesToDestination() {
  if (OneTree()) return 3;
  return m_source->MoveProfilesToTemplate(m_destination);
}

oru::result_t SettingsTreePair::CopySourceIntoDestination() {
  if (OneTree()) return 3;
  return m_destination->ImportNode(m_source);
}

VersionToVersionUpgrader::~VersionToVersionUpgrader() {
  m_pair.reset();
  m_destination.reset();
  m_source.reset();
}

void VersionToVersionUpgrader::Init(std::shared_ptr<ISettingsTree> source, std::shared_ptr<ISettingsTree> destination,
                                    belvok::ObjectRef* task_manager, ILegacyComponentRegistry* legacy_registry) {
  m_source = std::move(source);
  m_destination = std::move(destination);
  m_task_manager = task_manager;
  m_legacy_registry = legacy_registry;
  m_pair = std::make_unique<SettingsTreePair>(m_source.get(), m_destination.get());
}

oru::result_t StepRuleFailed(oru::result_t result, uint32_t line) {
  bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tRule failed, err: %terr, file: %s, line: %i", result,
                                 kVersionStepFile, static_cast<int>(line));
  return result;
}

oru::result_t RunDefaultStep(SettingsTreePair& pair, uint32_t to) {
  const CopyRuleList rules = GetCopyRules(to);
  const cStringObj product = StepPath("Product");
  const cStringObj profiles = StepPath("Product/profiles");
  oru::result_t rc = pair.SelectInSource(product);
  if (oru::Failed(rc)) return StepRuleFailed(rc, 84);
  rc = pair.source()->ApplyRules(&rules);
  if (oru::Failed(rc)) return StepRuleFailed(rc, 85);
  rc = pair.SelectInBoth(profiles);
  if (oru::Failed(rc)) return StepRuleFailed(rc, 87);
  rc = pair.MoveProfilesToDestination();
  if (oru::Failed(rc)) return StepRuleFailed(rc, 88);
  rc = pair.SelectInBoth(product);
  if (oru::Failed(rc)) return StepRuleFailed(rc, 90);
  rc = pair.CopySourceIntoDestination();
  if (oru::Failed(rc)) return StepRuleFailed(rc, 91);
  return oru::sOk;
}

}  // namespace bl::upgrade
