// Doubles of the host services the authentication manager calls: the
// authorization event sink (records every event, can fail), the
// password-token service (records the values it is handed and answers a
// token of its own) and the validator of other token kinds (answers a
// chosen flag and result), and a token of no kind the manager knows. Not
// part of the module object count; the test owns them (Release never
// deletes). Thread-safe where the manager may call from several threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/object_impl.h"
#include "security/public/authentication.h"

namespace halcor_common::authentication::test {

class OtherToken : public oru::UncountedObjectImpl<IAuthenticationToken> {
 public:
  oru::result_t IsValid(uint32_t) override { return oru::eNotImplemented; }

 protected:
  void DeleteThis() override {}
};

class EventSinkDouble : public oru::UncountedObjectImpl<IAuthorizationEventSink> {
 public:
  struct Event {
    uint32_t action;
    bool allowed;
    std::u16string principal;
    friend bool operator==(const Event&, const Event&) = default;
  };

  oru::result_t OnAuthorizationEvent(uint32_t action, bool allowed, const oru::string16_t& principal) override {
    std::lock_guard lock(m_mutex);
    m_events.push_back({action, allowed, std::u16string(principal.data(), principal.size())});
    return m_result;
  }
  void FailWith(oru::result_t result) {
    std::lock_guard lock(m_mutex);
    m_result = result;
  }
  std::vector<Event> Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
  oru::result_t m_result = 0;
};

class PasswordTokenServiceDouble : public oru::UncountedObjectImpl<IPasswordTokenService> {
 public:
  oru::result_t CreatePasswordToken(const oru::anydescrptr_holder_t<>& value, IAuthenticationToken** token) override {
    std::lock_guard lock(m_mutex);
    m_values.push_back(&value);
    token_.AddRef();
    *token = &token_;
    return m_result;
  }
  std::vector<const oru::anydescrptr_holder_t<>*> Values() const {
    std::lock_guard lock(m_mutex);
    return m_values;
  }
  void AnswerWith(oru::result_t result) { m_result = result; }

  OtherToken token_;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<const oru::anydescrptr_holder_t<>*> m_values;
  oru::result_t m_result = 0;
};

class HostTokenValidatorDouble : public oru::UncountedObjectImpl<IHostTokenValidator> {
 public:
  oru::result_t IsKnownToken(IAuthenticationToken*, bool* known) override {
    *known = known_;
    return 0;
  }
  oru::result_t IsTokenValid(IAuthenticationToken*, const uint32_t* areas) override {
    areas_.push_back(*areas);
    return valid_result_;
  }

  bool known_ = false;
  oru::result_t valid_result_ = 0;
  std::vector<uint32_t> areas_;

 protected:
  void DeleteThis() override {}
};

}  // namespace halcor_common::authentication::test
