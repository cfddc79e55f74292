#include "settings_upgrade/settings_upgrader_base.h"

#include <cstdio>
#include <iterator>

#include "runtime/exception.h"
#include "settings_upgrade/settings_utils.h"
#include "settings_upgrade/version_to_version_upgrader.h"

namespace bl::upgrade {

namespace {

using TreePtr = std::shared_ptr<ISettingsTree>;
using StepRunner = oru::result_t (*)(const TreePtr&, const TreePtr&, belvok::ObjectRef*, ILegacyComponentRegistry*);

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

constexpr StepRow kSteps[] = {
    {17, 18, &RunStep<17, 18>},     {18, 18, &RunStep<18, 18>},     {18, 19, &RunStep<18, 19>},
    {19, 19, &RunStep<19, 19>},     {19, 20, &RunStep<19, 20>},     {20, 20, &RunStep<20, 20>},
    {20, 21, &RunStep<20, 21>},     {21, 21, &RunStep<21, 21>},     {21, 211, &RunStep<21, 211>},
    {211, 211, &RunStep<211, 211>}, {211, 212, &RunStep<211, 212>}, {212, 212, &RunStep<212, 212>},
    {212, 213, &RunStep<212, 213>}, {213, 213, &RunStep<213, 213>},
};

constexpr uint32_t kOrder[] = {13, 14, 15, 16, 17, 18, 19, 20, 21, 211, 212, 213};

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

uint32_t SettingsUpgraderBase::PreviousVersion(uint32_t version) noexcept {
  for (size_t i = 1; i < std::size(kOrder); ++i) {
    if (kOrder[i] == version) return kOrder[i - 1];
  }
  return 0;
}

void SettingsUpgraderBase::RunVersionStep(uint32_t from, uint32_t to, const TreePtr& source,
                                          const TreePtr& destination) {
  StepRunner run = nullptr;
  for (const StepRow& row : kSteps) {
    if (row.from == from && row.to == to) run = row.run;
  }
  if (run == nullptr) {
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

TreePtr SettingsUpgraderBase::UpgradeToVersion(uint32_t version, const TreePtr& source, bool same_tree) {
  const uint32_t previous = PreviousVersion(version);
  if (previous == 0 || version > 212) throw oru::CheckFailedException(kUpgraderBaseFile, __LINE__);
  TreePtr result;
  RunVersionStep(previous, previous, source, source);
  if (same_tree) {
    result = source;
  } else {
    const char16_t* defaults = GetDefaultsVersion(version);
    oru::result_t rc = oru::eInvalidArgument;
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

int SettingsUpgraderBase::UpgradeToVersion213(const TreePtr& old_tree, const TreePtr& current_tree) {
  RunVersionStep(212, 212, old_tree, old_tree);
  RunVersionStep(212, 213, old_tree, current_tree);
  return 0;
}

}  // namespace bl::upgrade
