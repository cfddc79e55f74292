// The alert logic's registry of the deciders that may hold an alert back.
#pragma once

#include "runtime/iobject.h"


// The alert logic's registry of decision makers.
struct IAlertShowDecisionMakerRegistry : oru::IObject {
  static constexpr oru::iid_t iid = 0xBCCF06D1;
  virtual oru::result_t AddDecisionMaker(oru::IObject* decision_maker) = 0;  // slot 3

 protected:
  ~IAlertShowDecisionMakerRegistry() = default;
};
