// The host's service manager (IServiceManager 0x36D8AA31) as the module
// reaches it through the host's service locator: it owns the settings of the
// product's services. Slots whose meaning the module does not use yet are
// reserved.
#pragma once

#include "runtime/iobject.h"

struct IServiceManager : oru::IObject {
  static constexpr oru::iid_t iid = 0x36D8AA31;

  virtual oru::result_t Reserved3() = 0;   // slot 3
  virtual oru::result_t Reserved4() = 0;   // slot 4
  virtual oru::result_t Reserved5() = 0;   // slot 5
  virtual oru::result_t Reserved6() = 0;   // slot 6
  virtual oru::result_t Reserved7() = 0;   // slot 7
  virtual oru::result_t Reserved8() = 0;   // slot 8
  virtual oru::result_t Reserved9() = 0;   // slot 9
  virtual oru::result_t Reserved10() = 0;  // slot 10
  virtual oru::result_t Reserved11() = 0;  // slot 11
  virtual oru::result_t Reserved12() = 0;  // slot 12
  virtual oru::result_t Reserved13() = 0;  // slot 13
  virtual oru::result_t Reserved14() = 0;  // slot 14
  virtual oru::result_t Reserved15() = 0;  // slot 15
  virtual oru::result_t Reserved16() = 0;  // slot 16
  virtual oru::result_t Reserved17() = 0;  // slot 17
  // Writes the services' settings through to where they are kept.
  virtual oru::result_t FlushServiceSettings() = 0;  // slot 18

 protected:
  ~IServiceManager() = default;
};
