// What a remote client is given to receive the older framework's messages:
// IBelvokMessageReceiver (0x663D2118), through which it registers its
// handler objects (IMessageHandler) for message classes. Slots are binding.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

// The remote client's handler of one or more message classes.
struct IMessageHandler : oru::IObject {
  // Our own id: the handler is only ever handed over, never asked for.
  static constexpr oru::iid_t iid = 0x663D2119;

  // The message and its parameter as bytes (empty without one), which the
  // handler may change; *decided set when the handler decided the message.
  virtual oru::result_t OnMessage(uint32_t message_class, uint32_t message_id, int64_t send_point,
                                  oru::vector_t<uint8_t>* parameter, uint8_t* decided) = 0;  // slot 3

 protected:
  ~IMessageHandler() = default;
};

// Registration kinds: 0 makes the handler the message's decider.
inline constexpr uint32_t kHandlerDecides = 0;

struct IBelvokMessageReceiver : oru::IObject {
  static constexpr oru::iid_t iid = 0x663D2118;

  // Each class has at most one handler: 0x80010105 for a second.
  virtual oru::result_t RegisterHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler) = 0;  // 3
  virtual oru::result_t RegisterTmHandler(uint32_t kind, uint32_t message_class,
                                          IMessageHandler* handler) = 0;  // slot 4
  virtual oru::result_t RegisterObjectHandler(uint32_t kind, uint32_t message_class, belvok::ObjectRef* object,
                                              uint32_t unused, IMessageHandler* handler) = 0;  // slot 5
  // 0x8000004C for a class without a handler or with another one.
  virtual oru::result_t UnregisterHandler(uint32_t message_class, IMessageHandler* handler) = 0;  // slot 6
  // The object's 32-bit property 0x21400080; 0x80000046 for a null object.
  virtual oru::result_t ReadObjectProperty(belvok::ObjectRef* object, uint32_t unused, uint32_t* value) = 0;  // 7

 protected:
  ~IBelvokMessageReceiver() = default;
};

// One (kind, message class) pair of AddTmHandlers and RemoveTmHandlers.
struct TmHandlerPair {
  uint32_t kind;
  uint32_t message_class;
};
