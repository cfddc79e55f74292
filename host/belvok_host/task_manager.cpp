#include "belvok_host/task_manager.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "belvok_host/kernel_functions.h"
#include "core/public/bl_settings.h"
#include "core/public/tm_events.h"
#include "device_modes/public/profile_fields.h"
#include "oru_host/security/password_protection_settings.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/text_utils.h"
#include "vpn/public/product_auto_start.h"

namespace belvok_host {

namespace {

using oru::result_t;
using Table = BelvokRoot::Table;

uintptr_t Word(const void* pointer) noexcept { return reinterpret_cast<uintptr_t>(pointer); }

// The objects' way to their root; cut when the root's handler goes, so that
// an object someone still holds never reaches a root that is gone.
struct RootLink {
  std::mutex mutex;
  BelvokRoot* root = nullptr;

  // Records the call; the root's injected failure for the slot, else 0.
  result_t Called(uint32_t slot, const void* self, std::vector<uintptr_t> args) {
    return CalledWith(slot, self, std::move(args), [](BelvokRoot&) { return oru::sOk; });
  }
  // Records the call; the root's injected failure for the slot, else what
  // `body` answers, run with the root under the link's lock. Past the root,
  // 0 and nothing run.
  template <class Body>
  result_t CalledWith(uint32_t slot, const void* self, std::vector<uintptr_t> args, Body&& body) {
    std::lock_guard lock(mutex);
    if (root == nullptr) return oru::sOk;
    root->Record({Table::Object, slot, 0, self, std::move(args)});
    const result_t injected = root->InjectedFailure(Table::Object, slot);
    if (injected != 0) return injected;
    return body(*root);
  }
};

using Link = std::shared_ptr<RootLink>;

// The host's password protection into the settings of "Product".
result_t FillPasswordProtection(cPasswordProtectionSettings& target) {
  const oru_host::PasswordProtectionSettings source = oru_host::GetPasswordProtectionSettings();
  auto assign = [](cStringObj& text, const std::u16string& value) {
    return KernelAssignString(&text, 0, belvok::kToEnd, value.c_str(), 0, belvok::kCodePageUtf16);
  };
  target.protectedAreas = source.protected_areas;
  result_t rc = assign(target.passwordHash, source.password_hash);
  if (oru::Succeeded(rc)) rc = assign(target.salt, source.salt);
  if (oru::Succeeded(rc)) rc = assign(target.login, source.login);
  target.principals.Truncate(0);
  for (const auto& [principal, areas] : source.principals) {
    if (oru::Failed(rc)) break;
    cPrincipalAllowedAreas* entry = target.principals.Append();
    if (entry == nullptr) return oru::eOutOfMemory;
    entry->allowedAreas = areas;
    rc = assign(entry->principal, principal);
  }
  return rc;
}
// The table's name of the profile an object stands for; none for the
// objects of slots 9 and 10, which only record.
using Bound = std::optional<std::string>;

// The profile's failure for `op`, else what `body` answers with the profile;
// 0x8000004C when the table has it no more. A change that cannot be kept is
// undone and answers why.
template <class Body>
result_t WithProfile(BelvokRoot& root, const std::string& name, ProfileOp op, Body&& body) {
  result_t rc = oru::eNotFound;
  result_t kept = 0;
  root.Profiles().Update(
      name,
      [&](TaskProfile& profile) {
        const auto failure = profile.failures.find(op);
        rc = failure != profile.failures.end() ? failure->second : body(profile);
      },
      &kept);
  return oru::Failed(kept) && oru::Succeeded(rc) ? kept : rc;
}

// Hands out a new object of type T when the recorded call succeeds; `bind`
// (run only while the root is there) names the profile it stands for.
template <class T, class I, class Bind>
result_t HandOut(const Link& link, uint32_t slot, const void* self, std::vector<uintptr_t> args, I** out,
                 Bind&& bind) {
  Bound bound;
  const result_t rc = link->CalledWith(slot, self, std::move(args), [&](BelvokRoot& root) -> result_t {
    if (out == nullptr) return oru::eInvalidArgument;
    return bind(root, &bound);
  });
  if (oru::Failed(rc)) return rc;
  if (out == nullptr) return oru::eInvalidArgument;
  *out = new T(link, std::move(bound));
  return rc;
}

template <class T, class I>
result_t HandOut(const Link& link, uint32_t slot, const void* self, std::vector<uintptr_t> args, I** out) {
  return HandOut<T>(link, slot, self, std::move(args), out, [](BelvokRoot&, Bound*) { return oru::sOk; });
}

// Each slot of the host's objects and sub-objects records its call on the
// root and answers what the root injects.
#define ZTR_TM_OP(N)                                                                 \
  result_t Operation##N(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override { \
    return m_link->Called(N, this, {a, b, c, d});                                    \
  }
#define ZTR_TM_RECORD_OP(N)                                                           \
  result_t Operation##N(void* record, uintptr_t b, uintptr_t c, uintptr_t d) override { \
    return m_link->Called(N, this, {Word(record), b, c, d});                          \
  }

enum class SubKind { kPlain, kRuntime, kControl, kRequest };

// A sub-object: a profile's runtime (slot 11 gives its run state), control
// (slot 5 takes a request) or settings-change request (slot 3, the wait,
// answers 0: the change is carried out before the request is handed out);
// every other slot only records.
class HostTmSubObject final : public oru::UncountedObjectImpl<ITmSubObject> {
 public:
  HostTmSubObject(Link link, SubKind kind, Bound profile)
      : m_link(std::move(link)), m_kind(kind), m_profile(std::move(profile)) {}

  ZTR_TM_OP(3)
  ZTR_TM_OP(4)
  ZTR_TM_RECORD_OP(6)
  ZTR_TM_RECORD_OP(7)
  ZTR_TM_RECORD_OP(8)
  ZTR_TM_RECORD_OP(9)
  ZTR_TM_OP(10)
  ZTR_TM_OP(12)
  ZTR_TM_OP(13)
  ZTR_TM_OP(14)
  ZTR_TM_OP(15)
  ZTR_TM_OP(16)

  result_t Operation5(void* record, uintptr_t b, uintptr_t c, uintptr_t d) override {
    if (m_kind != SubKind::kControl || !m_profile) return m_link->Called(5, this, {Word(record), b, c, d});
    return m_link->CalledWith(5, this, {Word(record), b, c, d}, [&](BelvokRoot& root) {
      return WithProfile(root, *m_profile, ProfileOp::kControl, [&](TaskProfile& profile) {
        if (record == nullptr) return oru::eInvalidArgument;
        profile.control_requests.push_back(*static_cast<const tm_profile::ControlRequest*>(record));
        return oru::sOk;
      });
    });
  }

  result_t Operation11(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override {
    if (m_kind != SubKind::kRuntime || !m_profile) return m_link->Called(11, this, {a, b, c, d});
    return m_link->CalledWith(11, this, {a, b, c, d}, [&](BelvokRoot& root) {
      return WithProfile(root, *m_profile, ProfileOp::kGetRuntimeState, [&](TaskProfile& profile) {
        auto* state = reinterpret_cast<tm_profile::RuntimeState*>(a);
        if (state == nullptr) return oru::eInvalidArgument;
        *state = {0, profile.run_state};
        return oru::sOk;
      });
    });
  }

 private:
  ~HostTmSubObject() override = default;
  Link m_link;
  const SubKind m_kind;
  const Bound m_profile;
};

// An object of slots 8 to 10. One of slot 8 stands for its profile: slot 7
// gives its information of kind 1, slot 8 its property "components", slots
// 12 and 13 its runtime and control.
class HostTmObject final : public oru::UncountedObjectImpl<ITmObject> {
 public:
  HostTmObject(Link link, Bound profile) : m_link(std::move(link)), m_profile(std::move(profile)) {}

  ZTR_TM_OP(3)
  ZTR_TM_RECORD_OP(4)

  // The settings change (tm_profile::ChangeSettings): the provider's record
  // is kept in the profile's row, the provider told 0 and the options, and
  // a request handed out.
  result_t Operation9(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override {
    auto* record = reinterpret_cast<void*>(a);
    if (!m_profile) return m_link->Called(9, this, {a, b, c, d});
    auto* provider = reinterpret_cast<ITaskConfigurationProvider*>(c);
    auto** request = reinterpret_cast<ITmSubObject**>(d);
    const result_t rc = m_link->CalledWith(9, this, {a, b, c, d}, [&](BelvokRoot& root) {
      if (record == nullptr || provider == nullptr || request == nullptr) return oru::eInvalidArgument;
      TaskSettingsChange change;
      change.initiator_kind = static_cast<const tm_profile::ChangeInitiator*>(record)->kind;
      change.options = static_cast<uint32_t>(b);
      const result_t copied = provider->GetConfiguration(&change.configuration);
      if (oru::Failed(copied)) return copied;
      return WithProfile(root, *m_profile, ProfileOp::kChangeSettings, [&](TaskProfile& profile) {
        profile.settings_changes.push_back(std::move(change));
        return oru::sOk;
      });
    });
    if (oru::Failed(rc) || provider == nullptr || request == nullptr) return rc;
    static_cast<void>(provider->SetResult(0, static_cast<uint32_t>(b)));
    *request = new HostTmSubObject(m_link, SubKind::kRequest, m_profile);
    return rc;
  }
  ZTR_TM_RECORD_OP(5)
  ZTR_TM_OP(6)
  ZTR_TM_OP(10)
  ZTR_TM_OP(11)
  ZTR_TM_OP(14)

  result_t Operation7(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override {
    if (!m_profile) return m_link->Called(7, this, {a, b, c, d});
    return m_link->CalledWith(7, this, {a, b, c, d}, [&](BelvokRoot& root) {
      return WithProfile(root, *m_profile, ProfileOp::kGetInfo, [&](TaskProfile& profile) {
        auto* info = reinterpret_cast<tm_profile::ProfileInfo*>(b);
        if (a != tm_profile::kInfoGeneral || info == nullptr) return oru::eInvalidArgument;
        info->enabled = profile.enabled ? 1 : 0;
        return oru::sOk;
      });
    });
  }

  result_t Operation8(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override {
    if (!m_profile) return m_link->Called(8, this, {a, b, c, d});
    return m_link->CalledWith(8, this, {a, b, c, d}, [&](BelvokRoot& root) {
      return WithProfile(root, *m_profile, ProfileOp::kGetProperty, [&](TaskProfile& profile) {
        const auto* name = reinterpret_cast<const char*>(a);
        auto* text = reinterpret_cast<oru::string8_t*>(b);
        if (name == nullptr || text == nullptr) return oru::eInvalidArgument;
        if (std::string_view(name) != "components" || !profile.components) return oru::eNotFound;
        text->assign(profile.components->data(), static_cast<uint32_t>(profile.components->size()));
        return oru::sOk;
      });
    });
  }

  result_t Operation12(uintptr_t a, uintptr_t b, ITmSubObject** out) override {
    return HandOutSub(12, {a, b, Word(out)}, out, SubKind::kRuntime, ProfileOp::kGetRuntime);
  }
  result_t Operation13(ITmSubObject** out) override {
    return HandOutSub(13, {Word(out)}, out, SubKind::kControl, ProfileOp::kGetControl);
  }

 private:
  ~HostTmObject() override = default;

  result_t HandOutSub(uint32_t slot, std::vector<uintptr_t> args, ITmSubObject** out, SubKind kind, ProfileOp op) {
    Bound bound;
    const result_t rc = m_link->CalledWith(slot, this, std::move(args), [&](BelvokRoot& root) -> result_t {
      if (out == nullptr) return oru::eInvalidArgument;
      if (!m_profile) return oru::sOk;
      return WithProfile(root, *m_profile, op, [&](TaskProfile& profile) {
        bound = profile.name;
        return oru::sOk;
      });
    });
    if (oru::Failed(rc)) return rc;
    if (out == nullptr) return oru::eInvalidArgument;
    *out = new HostTmSubObject(m_link, bound ? kind : SubKind::kPlain, std::move(bound));
    return rc;
  }

  Link m_link;
  const Bound m_profile;
};

#undef ZTR_TM_OP
#undef ZTR_TM_RECORD_OP

class HostTaskManager final : public oru::UncountedObjectImpl<ITaskManager> {
 public:
  explicit HostTaskManager(Link link) : m_link(std::move(link)) {}

  result_t Operation3() override { return m_link->Called(3, this, {}); }
  result_t Operation4() override { return m_link->Called(4, this, {}); }
  result_t Operation5(uintptr_t a) override { return m_link->Called(5, this, {a}); }
  // The settings of "Product" (a structure based on cBLBaseSettings at `b`)
  // get the host's password protection; other profiles' only record.
  result_t Operation6(uintptr_t a, uintptr_t b) override {
    return m_link->CalledWith(6, this, {a, b}, [&](BelvokRoot&) -> result_t {
      const auto* name = reinterpret_cast<const char*>(a);
      auto* settings = reinterpret_cast<cSerializable*>(b);
      if (name == nullptr || settings == nullptr) return oru::eInvalidArgument;
      if (!SameProfileName(name, "Product") || !settings->IsBasedOn(cBLBaseSettings::eIID)) return oru::sOk;
      return FillPasswordProtection(static_cast<cBLBaseSettings*>(settings)->passwordProtection);
    });
  }
  // The table's names, in its order, into the list at `b`.
  result_t Operation7(uintptr_t a, uintptr_t b) override {
    return m_link->CalledWith(7, this, {a, b}, [&](BelvokRoot& root) -> result_t {
      auto* names = reinterpret_cast<tm_profile::ProfileNames*>(b);
      if (names == nullptr) return oru::eInvalidArgument;
      const result_t failure = root.Profiles().NamesFailure();
      if (failure != 0) return failure;
      tm_profile::ProfileNames listed;
      for (const std::string& name : root.Profiles().Names()) {
        listed.push_back(oru::string8_t(name.data(), static_cast<uint32_t>(name.size())));
      }
      names->swap(listed);
      return oru::sOk;
    });
  }
  // The profile of the table of that name; 0x8000004C for none.
  result_t Operation8(const char* profile_name, ITmObject** out) override {
    return HandOut<HostTmObject>(m_link, 8, this, {Word(profile_name), Word(out)}, out,
                                 [&](BelvokRoot& root, Bound* bound) -> result_t {
                                   if (profile_name == nullptr) return oru::eInvalidArgument;
                                   const std::optional<TaskProfile> profile = root.Profiles().Find(profile_name);
                                   if (!profile) return oru::eNotFound;
                                   const auto failure = profile->failures.find(ProfileOp::kOpen);
                                   if (failure != profile->failures.end()) return failure->second;
                                   *bound = profile->name;
                                   return oru::sOk;
                                 });
  }
  result_t Operation9(void* record, uintptr_t a, uintptr_t b, uintptr_t c, ITmObject** out) override {
    return HandOut<HostTmObject>(m_link, 9, this, {Word(record), a, b, c, Word(out)}, out);
  }
  result_t Operation10(void* record, uintptr_t a, uintptr_t b, uintptr_t c, ITmObject** out) override {
    return HandOut<HostTmObject>(m_link, 10, this, {Word(record), a, b, c, Word(out)}, out);
  }
  result_t Operation11(void* record, uintptr_t a) override { return m_link->Called(11, this, {Word(record), a}); }
  result_t Operation12(uintptr_t a, uintptr_t b, uintptr_t c) override {
    return m_link->Called(12, this, {a, b, c});
  }
  result_t Operation13(void* record, uintptr_t a, uintptr_t b) override {
    return m_link->Called(13, this, {Word(record), a, b});
  }
  result_t Operation14(void* record, uintptr_t a) override { return m_link->Called(14, this, {Word(record), a}); }
  result_t Operation15(void* record) override { return m_link->Called(15, this, {Word(record)}); }
  result_t Operation16(void* record) override { return m_link->Called(16, this, {Word(record)}); }

 private:
  ~HostTaskManager() override = default;
  Link m_link;
};

// Lives as long as the root's handler of slot 46.
struct TaskManagerService {
  explicit TaskManagerService(BelvokRoot& root) : link(std::make_shared<RootLink>()) {
    link->root = &root;
    task_manager.attach(new HostTaskManager(link));
  }
  ~TaskManagerService() {
    std::lock_guard lock(link->mutex);
    link->root = nullptr;
  }
  TaskManagerService(const TaskManagerService&) = delete;
  TaskManagerService& operator=(const TaskManagerService&) = delete;

  Link link;
  oru::objptr_t<ITaskManager> task_manager;
};

}  // namespace

static oru::result_t FillProfileIdentity(cProfileBase& base, const TaskProfile& profile) {
  const oru::result_t typed =
      base.sType.assign_utf16(text_utils::Utf8ToUtf16(oru::string8_t(profile.type.c_str())).c_str());
  const oru::result_t named =
      base.sName.assign_utf16(text_utils::Utf8ToUtf16(oru::string8_t(profile.name.c_str())).c_str());
  device_modes::ProfileSessionId(base) = profile.session;
  base.state = profile.state;
  base.number1 = profile.number1;
  base.number2 = profile.number2;
  base.number3 = profile.number3;
  return oru::Failed(typed) ? typed : named;
}

// The flags, state time and children (made anew) of `profile` into `out`.
static oru::result_t FillProfileTree(BelvokRoot& root, cProfileEx& out, const TaskProfile& profile, uint32_t depth) {
  out.m_cfg.enabled = profile.enabled ? 1 : 0;
  out.m_cfg.level = profile.level;
  if (const oru::result_t rc = out.m_cfg.schedule.CopyFields(profile.schedule.info); oru::Failed(rc)) return rc;
  if (profile.settings_serid != 0) {
    if (const oru::result_t rc = out.m_cfg.settings.Create(profile.settings_serid); oru::Failed(rc)) return rc;
    if (profile.settings_reader) {
      if (const oru::result_t rc = profile.settings_reader(out.m_cfg.settings.get()); oru::Failed(rc)) return rc;
    }
  }
  out.m_value1 = profile.flags[0];
  out.m_value2 = profile.flags[1];
  out.m_time = profile.state_time;
  out.m_children.Clear();
  if (depth + 1 >= kMaxProfileTreeDepth) return oru::sOk;
  for (const std::string& child_name : profile.children) {
    const std::optional<TaskProfile> child = root.Profiles().Find(child_name);
    if (!child) continue;
    cProfileExPtr* slot = out.m_children.m_items.AppendEmpty();
    if (slot == nullptr) return oru::eOutOfMemory;
    if (const oru::result_t rc = slot->holder.Create(cProfileEx::eIID); oru::Failed(rc)) return rc;
    if (!slot->holder->IsBasedOn(cProfileEx::eIID)) return oru::eUnexpected;
    auto& node = static_cast<cProfileEx&>(*slot->holder.get());
    if (const oru::result_t rc = FillProfileIdentity(node, *child); oru::Failed(rc)) return rc;
    if (const oru::result_t rc = FillProfileTree(root, node, *child, depth + 1); oru::Failed(rc)) return rc;
  }
  return oru::sOk;
}

// Slots 2 and 3 of the framework's own task-manager object: a schedule or a
// whole configuration read and written.
static void InstallScheduleOperations(BelvokRoot& root) {
  const auto schedule_op = [&root](ProfileOp op) {
    return [&root, op](const HostObject::Words& args) -> uintptr_t {
      const auto* name = reinterpret_cast<const char*>(args[0]);
      auto* record = reinterpret_cast<cSerializable*>(args[1]);
      if (name == nullptr || record == nullptr) return static_cast<uint32_t>(oru::eInvalidArgument);
      if (record->IsBasedOn(cBLSettings::eIID)) {
        // The product's settings: what the reader copies in, the auto-start
        // word and the init mode.
        auto* settings = static_cast<cBLSettings*>(record);
        return static_cast<uint32_t>(WithProfile(root, name, op, [&](TaskProfile& profile) {
          if (op != ProfileOp::kReadSchedule) {
            profile.product_auto_start = vpn::ProductAutoStartWord(*settings);
            profile.product_init_mode = settings->InitMode;
            return oru::sOk;
          }
          const oru::result_t rc = profile.settings_reader ? profile.settings_reader(record) : oru::sOk;
          if (oru::Succeeded(rc)) {
            vpn::ProductAutoStartWord(*settings) = profile.product_auto_start;
            settings->InitMode = profile.product_init_mode;
          }
          return rc;
        }));
      }
      if (op == ProfileOp::kReadSchedule && record->IsBasedOn(cProfileConfig::eIID)) {
        // A profile's configuration: its on/off state, run level and schedule.
        auto* config = static_cast<cProfileConfig*>(record);
        return static_cast<uint32_t>(WithProfile(root, name, op, [&](TaskProfile& profile) {
          config->enabled = profile.enabled ? 1 : 0;
          config->level = profile.level;
          if ((config->revision & cProfileConfig::kPartRunAs) != 0) {
            config->runas.enabled = profile.run_as.enabled ? 1 : 0;
            // An empty text needs no heap of the module's.
            for (auto [to, from] : {std::pair{&config->runas.userName, &profile.run_as.user_name},
                                    std::pair{&config->runas.password, &profile.run_as.password}}) {
              if (from->empty()) {
                to->clear();
              } else if (const oru::result_t rc = to->assign_utf16(from->c_str()); oru::Failed(rc)) {
                return rc;
              }
            }
          }
          return config->schedule.CopyFields(profile.schedule.info);
        }));
      }
      if (op == ProfileOp::kReadSchedule && record->IsBasedOn(cProfileBase::eIID)) {
        // A task's identity and state; a cProfileEx also gets its tree.
        auto* base = static_cast<cProfileBase*>(record);
        std::optional<TaskProfile> read;
        const oru::result_t rc = WithProfile(root, name, ProfileOp::kReadProfile, [&](TaskProfile& profile) {
          read = profile;
          return FillProfileIdentity(*base, profile);
        });
        if (oru::Failed(rc) || !read || !record->IsBasedOn(cProfileEx::eIID)) return static_cast<uint32_t>(rc);
        // The children are looked up once the profile's lock is given back.
        return static_cast<uint32_t>(FillProfileTree(root, *static_cast<cProfileEx*>(record), *read, 0));
      }
      if (op == ProfileOp::kWriteSchedule && record->IsBasedOn(cProfileConfig::eIID)) {
        // A configuration handed back: its on/off state, run level and schedule.
        const auto* config = static_cast<const cProfileConfig*>(record);
        return static_cast<uint32_t>(WithProfile(root, name, op, [&](TaskProfile& profile) {
          profile.enabled = config->enabled != 0;
          profile.level = config->level;
          return profile.schedule.info.CopyFields(config->schedule);
        }));
      }
      if (op == ProfileOp::kReadSchedule && record->IsBasedOn(cTaskSettings::eIID)) {
        // The profile's running settings.
        return static_cast<uint32_t>(WithProfile(root, name, op, [&](TaskProfile& profile) {
          return profile.settings_reader ? profile.settings_reader(record) : oru::sOk;
        }));
      }
      if (!record->IsBasedOn(cProfileInfo::eIID)) return static_cast<uint32_t>(oru::eInvalidType);
      auto* info = static_cast<cProfileInfo*>(record);
      return static_cast<uint32_t>(WithProfile(root, name, op, [&](TaskProfile& profile) {
        return op == ProfileOp::kReadSchedule ? info->CopyFields(profile.schedule.info)
                                              : profile.schedule.info.CopyFields(*info);
      }));
    };
  };
  root.TaskManagerObject().SetHandler(2, schedule_op(ProfileOp::kReadSchedule));
  root.TaskManagerObject().SetHandler(3, schedule_op(ProfileOp::kWriteSchedule));
  root.TaskManagerObject().SetHandler(10, [&root](const HostObject::Words& args) -> uintptr_t {
    const auto* name = reinterpret_cast<const char*>(args[0]);
    auto* settings = reinterpret_cast<cSerializable*>(args[3]);
    if (name == nullptr) return static_cast<uint32_t>(oru::eInvalidArgument);
    const auto level = static_cast<uint32_t>(args[1]);
    return static_cast<uint32_t>(WithProfile(root, name, ProfileOp::kLevelDefaults, [&](TaskProfile& profile) {
      profile.level_requests.push_back(level);
      const auto defaults = profile.level_defaults.find(level);
      if (defaults != profile.level_defaults.end() && settings != nullptr) defaults->second(settings);
      return oru::sOk;
    }));
  });
}

constexpr uint32_t kTaskRunning = 0x300021;
constexpr uint32_t kTmOpDeleteProfile = 6;
constexpr uint32_t kTmOpCloneProfile = 9;
constexpr oru::result_t kProfileExists = oru::MakeResult(0x800000D1);
constexpr uint32_t kTaskStateMessage = 0x1000;
// The length word of a message whose buffer is a structure.
constexpr uint32_t kStructureLength = 0xFFFFFFFF;

// The state a request of slot 7 moves a task to; 0 for none.
static uint32_t StateAfterRequest(uint32_t request) {
  switch (request) {
    case 1:
      return kTaskRunning;
    case 2:
      return 0x100062;  // paused
    case 4:
      return 0xA0;  // stopped
    default:
      return 0;
  }
}

// Slot 7 of the framework's own task-manager object: (name, request,
// client, delay, out task). The change is reported once the table's lock is
// given back.
static void InstallStateOperation(BelvokRoot& root) {
  root.TaskManagerObject().SetHandler(7, [&root](const HostObject::Words& args) -> uintptr_t {
    const auto* name = reinterpret_cast<const char*>(args[0]);
    if (name == nullptr) return static_cast<uint32_t>(oru::eInvalidArgument);
    const auto request = static_cast<uint32_t>(args[1]);
    const ProfileStateRequest kept{request, args[2], static_cast<int32_t>(static_cast<intptr_t>(args[3])), args[4]};
    // A start goes to the gate first, with no lock of the table held: the
    // gate may call the business logic, which may ask the task manager.
    if (const std::optional<TaskProfile> found = root.Profiles().Find(name);
        found && request == 1 && found->failures.count(ProfileOp::kSetState) == 0) {
      const oru::result_t gate = root.Profiles().GateStart(found->name, found->type);
      if (oru::Failed(gate)) {
        root.Profiles().Update(name, [&](TaskProfile& profile) { profile.state_requests.push_back(kept); });
        return static_cast<uint32_t>(gate);
      }
    }
    std::optional<ProfileStateChange> change;
    const oru::result_t rc = WithProfile(root, name, ProfileOp::kSetState, [&](TaskProfile& profile) {
      profile.state_requests.push_back(kept);
      const uint32_t state = StateAfterRequest(request);
      if (state != 0 && state != profile.state) {
        profile.state = state;
        change = ProfileStateChange{profile.name, profile.type, profile.session, state};
      }
      return oru::sOk;
    });
    if (change) {
      root.Profiles().ReportStateChange(*change);
      RaiseTaskState(root, *change);
      if (change->state == kTaskRunning) root.Profiles().TaskStarted(*change);
    }
    return static_cast<uint32_t>(rc);
  });
}

// Slot 17 of the framework's own task-manager object: (task id, settings).
static void InstallTaskSettingsOperation(BelvokRoot& root) {
  root.TaskManagerObject().SetHandler(17, [&root](const HostObject::Words& args) -> uintptr_t {
    const auto* settings = reinterpret_cast<const cSerializable*>(args[1]);
    if (settings == nullptr) return static_cast<uint32_t>(oru::eInvalidArgument);
    return static_cast<uint32_t>(root.Profiles().RecordTaskSettings(static_cast<uint32_t>(args[0]), *settings));
  });
}

// Slot 18 of the framework's own task-manager object: (task id, out
// profile name).
static void InstallTaskProfileOperation(BelvokRoot& root) {
  root.TaskManagerObject().SetHandler(belvok::kTmOpGetTaskProfile, [&root](const HostObject::Words& args) -> uintptr_t {
    auto* name = reinterpret_cast<oru::string8_t*>(args[1]);
    if (name == nullptr) return static_cast<uint32_t>(oru::eInvalidArgument);
    const std::optional<TaskProfile> profile = root.Profiles().FindByTaskId(static_cast<uint32_t>(args[0]));
    if (!profile) return static_cast<uint32_t>(oru::eNotFound);
    *name = oru::string8_t(profile->name.data(), static_cast<uint32_t>(profile->name.size()));
    return oru::sOk;
  });
}

oru::result_t RaiseTaskState(BelvokRoot& root, const ProfileStateChange& change) {
  cProfileBase record;
  TaskProfile identity;
  identity.name = change.name;
  identity.type = change.type;
  identity.session = change.session;
  identity.state = change.state;
  if (oru::Failed(FillProfileIdentity(record, identity))) return oru::eUnspecified;
  TaskErrorCode(record) = change.error_code;
  uint32_t length = kStructureLength;
  return root.Deliver(root.ConfigurationObject().Ref(), kTmMessageClass, kTaskStateMessage, nullptr, nullptr,
                      nullptr, static_cast<cSerializable*>(&record), &length);
}

// Slot 6 (name) deletes a profile, slot 9 (source, new name) adds a copy of
// one under the new name at the end of the table.
static void InstallProfileCopyOperations(BelvokRoot& root) {
  root.TaskManagerObject().SetHandler(kTmOpDeleteProfile, [&root](const HostObject::Words& args) -> uintptr_t {
    const auto* name = reinterpret_cast<const char*>(args[0]);
    if (name == nullptr) return static_cast<uint32_t>(oru::eInvalidArgument);
    const std::optional<TaskProfile> found = root.Profiles().Find(name);
    if (!found) return static_cast<uint32_t>(oru::eNotFound);
    if (const auto failure = found->failures.find(ProfileOp::kDelete); failure != found->failures.end()) {
      return static_cast<uint32_t>(failure->second);
    }
    result_t kept = 0;
    if (!root.Profiles().Remove(name, &kept)) return static_cast<uint32_t>(oru::eNotFound);
    return static_cast<uint32_t>(kept);
  });
  root.TaskManagerObject().SetHandler(kTmOpCloneProfile, [&root](const HostObject::Words& args) -> uintptr_t {
    const auto* source = reinterpret_cast<const char*>(args[0]);
    const auto* target = reinterpret_cast<const char*>(args[1]);
    if (source == nullptr || target == nullptr || *target == '\0') return static_cast<uint32_t>(oru::eInvalidArgument);
    std::optional<TaskProfile> copy = root.Profiles().Find(source);
    if (!copy) return static_cast<uint32_t>(oru::eNotFound);
    if (const auto failure = copy->failures.find(ProfileOp::kClone); failure != copy->failures.end()) {
      return static_cast<uint32_t>(failure->second);
    }
    if (root.Profiles().Find(target)) return static_cast<uint32_t>(kProfileExists);
    copy->name = target;
    copy->failures.clear();
    copy->task_id = 0;
    copy->control_requests.clear();
    copy->state_requests.clear();
    copy->settings_changes.clear();
    return static_cast<uint32_t>(root.Profiles().Add(std::move(*copy)));
  });
}

void InstallTaskManager(BelvokRoot& root) {
  InstallScheduleOperations(root);
  InstallProfileCopyOperations(root);
  InstallStateOperation(root);
  InstallTaskSettingsOperation(root);
  InstallTaskProfileOperation(root);
  auto service = std::make_shared<TaskManagerService>(root);
  root.SetOpHandler(Table::Object, belvok::kOpGetTaskManager,
                    [service](void*, const BelvokRoot::Words& args) -> uintptr_t {
                      auto** out = reinterpret_cast<ITaskManager**>(args[0]);
                      if (out == nullptr) return static_cast<uint32_t>(oru::eInvalidArgument);
                      service->task_manager->AddRef();
                      *out = service->task_manager.get();
                      return oru::sOk;
                    });
}

}  // namespace belvok_host
