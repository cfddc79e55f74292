// Calling a sink's first operation after QueryInterface (slot 3) with one
// 32-bit argument so that nothing the sink throws reaches the caller, which
// goes on with its next sink. Every C++ exception is swallowed (the system's
// own exceptions are C++ exceptions here; there are no structured ones to let
// through); only a thread's forced unwinding passes on, as it must.
//
//   CallbackHolder<ISomeEvents, &ISomeEvents::OnSomething>::InvokeNoThrow(&sink, value);
#pragma once

#include <cxxabi.h>

#include <cstdint>

#include "runtime/iobject.h"

template <class Sink, oru::result_t (Sink::*Operation)(uint32_t)>
struct CallbackHolder {
  // Calls (*holder)->*Operation(argument); a null holder or sink is nothing.
  // The sink's result is not looked at.
  static void InvokeNoThrow(Sink* const* holder, uint32_t argument) {
    if (holder == nullptr || *holder == nullptr) return;
    try {
      ((*holder)->*Operation)(argument);
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
    }
  }
};
