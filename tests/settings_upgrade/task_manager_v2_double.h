// The task manager 0x1DD70F8C for the upgrade's tests: profiles by name
// (others answer 0x8000004C); a profile's settings change (slot 9) copies
// the record out of the provider, keeps what it got, reports 0x2A and 2
// back and answers a request whose wait (slot 3) gives `wait_result`.
// Not synchronised.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/object_impl.h"
#include "updates/public/task_configuration.h"

namespace bl::upgrade {

using oru::result_t;

// A task profile's change: records what it was given, reports back and
// answers a request that waits with `wait_result`.
struct ChangeRecord {
  std::string profile;
  uint32_t initiator_kind = 0;
  uint32_t options = 0;
  uint32_t validity = 0;
  std::u16string name;
  bool settings = false;
};

class RequestDouble final : public oru::ObjectImpl<ITmSubObject> {
 public:
  explicit RequestDouble(result_t wait) : m_wait(wait) {}
  result_t Operation3(uintptr_t, uintptr_t, uintptr_t, uintptr_t) override { return m_wait; }
#define ZTR_NO_OP(N) \
  result_t Operation##N(uintptr_t, uintptr_t, uintptr_t, uintptr_t) override { return oru::eNotImplemented; }
#define ZTR_NO_RECORD_OP(N) \
  result_t Operation##N(void*, uintptr_t, uintptr_t, uintptr_t) override { return oru::eNotImplemented; }
  ZTR_NO_OP(4)
  ZTR_NO_RECORD_OP(5)
  ZTR_NO_RECORD_OP(6)
  ZTR_NO_RECORD_OP(7)
  ZTR_NO_RECORD_OP(8)
  ZTR_NO_RECORD_OP(9)
  ZTR_NO_OP(10)
  ZTR_NO_OP(11)
  ZTR_NO_OP(12)
  ZTR_NO_OP(13)
  ZTR_NO_OP(14)
  ZTR_NO_OP(15)
  ZTR_NO_OP(16)

 private:
  result_t m_wait;
};

struct TmState {
  std::vector<std::string> profiles;
  std::vector<ChangeRecord> changes;
  result_t change_failure = 0;
  result_t wait_result = 0;
  // Told of each settings change's profile as it is made.
  std::function<void(const std::string&)> on_change = {};
};

class ProfileDouble final : public oru::ObjectImpl<ITmObject> {
 public:
  ProfileDouble(TmState* state, std::string name) : m_state(state), m_name(std::move(name)) {}
  result_t Operation9(uintptr_t record, uintptr_t options, uintptr_t provider, uintptr_t request) override {
    if (m_state->change_failure != 0) return m_state->change_failure;
    auto* given = reinterpret_cast<ITaskConfigurationProvider*>(provider);
    TaskConfiguration copy;
    EXPECT_EQ(given->GetConfiguration(&copy), 0);
    ChangeRecord change;
    change.profile = m_name;
    change.initiator_kind = reinterpret_cast<const tm_profile::ChangeInitiator*>(record)->kind;
    change.options = static_cast<uint32_t>(options);
    change.validity = copy.validity;
    change.name.assign(copy.name.data(), copy.name.size());
    change.settings = !copy.settings.empty();
    m_state->changes.push_back(change);
    if (m_state->on_change) m_state->on_change(m_name);
    EXPECT_EQ(given->SetResult(0x2A, 2), 0);
    *reinterpret_cast<ITmSubObject**>(request) = new RequestDouble(m_state->wait_result);
    return 0;
  }
  ZTR_NO_OP(3)
  ZTR_NO_RECORD_OP(4)
  ZTR_NO_RECORD_OP(5)
  ZTR_NO_OP(6)
  ZTR_NO_OP(7)
  ZTR_NO_OP(8)
  ZTR_NO_OP(10)
  ZTR_NO_OP(11)
  result_t Operation12(uintptr_t, uintptr_t, ITmSubObject**) override { return oru::eNotImplemented; }
  result_t Operation13(ITmSubObject**) override { return oru::eNotImplemented; }
  ZTR_NO_OP(14)
#undef ZTR_NO_OP
#undef ZTR_NO_RECORD_OP

 private:
  TmState* m_state;
  std::string m_name;
};

class TaskManagerV2Double final : public oru::UncountedObjectImpl<ITmProvider> {
 public:
  explicit TaskManagerV2Double(TmState* state) : m_state(state) {}
  result_t Operation3() override { return oru::eNotImplemented; }
  result_t Operation4() override { return oru::eNotImplemented; }
  result_t Operation5(uintptr_t) override { return oru::eNotImplemented; }
  result_t Operation6(uintptr_t, uintptr_t) override { return oru::eNotImplemented; }
  result_t Operation7(uintptr_t, uintptr_t) override { return oru::eNotImplemented; }
  result_t Operation8(const char* name, ITmObject** out) override {
    if (std::find(m_state->profiles.begin(), m_state->profiles.end(), name) == m_state->profiles.end()) {
      return oru::MakeResult(0x8000004C);
    }
    *out = new ProfileDouble(m_state, name);
    return 0;
  }
  result_t Operation9(void*, uintptr_t, uintptr_t, uintptr_t, ITmObject**) override { return oru::eNotImplemented; }
  result_t Operation10(void*, uintptr_t, uintptr_t, uintptr_t, ITmObject**) override { return oru::eNotImplemented; }
  result_t Operation11(void*, uintptr_t) override { return oru::eNotImplemented; }
  result_t Operation12(uintptr_t, uintptr_t, uintptr_t) override { return oru::eNotImplemented; }
  result_t Operation13(void*, uintptr_t, uintptr_t) override { return oru::eNotImplemented; }
  result_t Operation14(void*, uintptr_t) override { return oru::eNotImplemented; }
  result_t Operation15(void*) override { return oru::eNotImplemented; }
  result_t Operation16(void*) override { return oru::eNotImplemented; }

 protected:
  void DeleteThis() override {}

 private:
  TmState* m_state;
};

}  // namespace bl::upgrade
