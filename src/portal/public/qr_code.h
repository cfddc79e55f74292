// QR codes for linking a phone: the requester the user interface asks, the
// callback it passes, and the agent's QR service behind it.
#pragma once

#include <cstdint>

#include "portal/public/portal_agent.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace hbx {

// One code: `size` modules per side, one byte per module (1 dark, 0 light),
// row after row.
struct QrCode {
  uint32_t size = 0;
  oru::types::vector_t<uint8_t> modules;
  uint32_t lifetime = 0;  // read by the user interface only
};
ORU_SER_OBJECT(QrCode, 0x9E4A6C07);

struct IQrCodeCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x7E61B2C5;
  virtual oru::result_t OnQrCode(const QrCode& code) = 0;  // slot 3
 protected:
  ~IQrCodeCallback() = default;
};

// Hands a code to `callback` now or later, the built-in one when no
// dynamic code can be had.
struct IQrCodeRequester : oru::IObject {
  static constexpr oru::iid_t iid = 0x0D025C4A;
  virtual oru::result_t AcquireQrCode(IQrCodeCallback* callback, uint32_t parameter) = 0;  // slot 3
 protected:
  ~IQrCodeRequester() = default;
};

// What the QR service calls once per request.
struct IQrCodeCallbackControl : oru::IObject {
  static constexpr oru::iid_t iid = 0x8EB0FF5D;
  virtual oru::result_t OnQrCode(const QrCode& code) = 0;  // slot 3
  virtual oru::result_t OnFailed() = 0;                    // slot 4
 protected:
  ~IQrCodeCallbackControl() = default;
};

struct IHbxQrCodeProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x94DF5599;
  // Not negative: `control` will be called back once.
  virtual oru::result_t RequestDynamicQrCode(IHbxClient* agent, const bool& flag, IQrCodeCallbackControl* control,
                                             uint32_t parameter) = 0;  // slot 3
 protected:
  ~IHbxQrCodeProvider() = default;
};

}  // namespace hbx
