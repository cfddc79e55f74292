// The task the host starts to send the agreements' acceptance statistics
// once (class id 0xD02D11A3), and the completion sink it reports to.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace licensing::agreements {

struct ComponentTaskCompletion {
  oru::result_t result = 0;
  oru::string16_t text;  // always empty
};

// Given to Start; no id of its own.
struct IComponentTaskCompletionSink : oru::IObject {
  static constexpr oru::iid_t iid = 0;

  virtual oru::result_t OnTaskCompleted(const ComponentTaskCompletion& completion) = 0;  // slot 3

 protected:
  ~IComponentTaskCompletionSink() = default;
};

struct IComponentTask : oru::IObject {
  static constexpr oru::iid_t iid = 0xA47BF9AF;

  // `settings` is not read.
  virtual oru::result_t Start(const oru::anydescrptr_holder_t<>* settings,
                              IComponentTaskCompletionSink* sink) = 0;  // slot 3
  virtual oru::result_t Stop() = 0;                                     // slot 4
  virtual oru::result_t Reserved5() = 0;                                // slot 5, 0x80000043
  virtual oru::result_t Reserved6() = 0;                                // slot 6, 0x80000043

 protected:
  ~IComponentTask() = default;
};

}  // namespace licensing::agreements
