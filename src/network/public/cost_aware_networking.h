// Whether the Internet connection is paid (metered), and the signal that
// says when traffic is to be limited or may flow again. The configurators
// reach the same interface as ICostAwareNetworkingSettings.
#pragma once

#include <functional>

#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>

#include "core/public/ask_action_params.h"
#include "device_modes/public/resource_saving_task_manager.h"
#include "runtime/iobject.h"

inline constexpr oru::clsid_t kCostAwareNetworkingClassId = 0xF843FA8E;

struct ICostAwareNetworking : oru::IObject {
  static constexpr oru::iid_t iid = 0xDDA4CFE9;

  // The task types that the mode "CostAwareNetworking" holds back.
  virtual void SetSuppressedTaskTypes(const TaskTypeModeEntryList& entries) = 0;  // slot 3
  // Connects `callback` (true: limit traffic; false: traffic may flow),
  // ending with `tracked`; not called for the state at subscription.
  virtual void SubscribeToCostChanges(boost::signals2::connection* out, std::function<void(bool)> callback,
                                      const boost::weak_ptr<void>& tracked) = 0;  // slot 4
  virtual bool IsPaidConnection() = 0;                                      // slot 5

 protected:
  ~ICostAwareNetworking() = default;
};

// The action that asks whether to update over a paid connection.
inline constexpr uint32_t kPaidUpdateAskAction = 0x130314;

// The product's ask record handed to the framework's AskAction: the task
// type is "Product" unless the asker names another; `answer` 1 is yes.
class cProductAskActionParams : public cSerializableOf<cProductAskActionParams, cAskActionParams, 0x130300> {
 public:
  cProductAskActionParams() { taskType = cStringObj(u"Product"); }

  uint32_t kind = 8;
  uint32_t answer = 0;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;

  oru::result_t CopyFields(const cProductAskActionParams& source) noexcept {
    const oru::result_t result = cAskActionParams::CopyFields(source);
    kind = source.kind;
    answer = source.answer;
    reserved1 = source.reserved1;
    reserved2 = source.reserved2;
    return result;
  }
};
