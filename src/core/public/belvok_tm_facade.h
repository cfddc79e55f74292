// The task-manager facade a remote client is given (IBelvokTmFacade
// 0xAC94C1A7): its message-receiver operations (slots 3 to 9) and the
// profile, task, action and message requests it forwards to the older
// framework's task manager on the client's behalf. Names are 8-bit texts
// (pointer, length); structures travel as byte vectors that come back
// written. Slots are binding.
#pragma once

#include <cstdint>

#include "core/public/belvok_message_receiver.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

using TmBlob = oru::vector_t<uint8_t>;

struct IBelvokTmFacade : oru::IObject {
  static constexpr oru::iid_t iid = 0xAC94C1A7;

  virtual oru::result_t RegisterHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler) = 0;  // 3
  virtual oru::result_t RegisterTmHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler) = 0;  // 4
  virtual oru::result_t RegisterObjectHandler(uint32_t kind, uint32_t message_class, belvok::ObjectRef* object,
                                              uint32_t unused, IMessageHandler* handler) = 0;  // 5
  virtual oru::result_t UnregisterHandler(uint32_t message_class, IMessageHandler* handler) = 0;  // 6
  virtual oru::result_t ReadObjectProperty(belvok::ObjectRef* object, uint32_t unused, uint32_t* value) = 0;  // 7
  virtual oru::result_t AddTmHandlers(const oru::vector_t<TmHandlerPair>& pairs, IMessageHandler* handler) = 0;  // 8
  virtual oru::result_t RemoveTmHandlers(const oru::vector_t<TmHandlerPair>& pairs,
                                         IMessageHandler* handler) = 0;  // 9
  virtual oru::result_t RegisterClient() = 0;    // 10
  virtual oru::result_t UnregisterClient() = 0;  // 11
  virtual oru::result_t GetProfileInfo(const char* name, uint32_t length, TmBlob* blob) = 0;  // 12
  virtual oru::result_t SetProfileInfo(const char* name, uint32_t length, TmBlob* blob, uint32_t value) = 0;  // 13
  virtual oru::result_t GetProfileFlag(const char* name, uint32_t length, uint8_t* flag) = 0;  // 14
  virtual oru::result_t SetProfileFlags(const char* name, uint32_t length, uint8_t a, uint8_t b) = 0;  // 15
  virtual oru::result_t DeleteProfile(const char* name, uint32_t length) = 0;  // 16
  virtual oru::result_t CloneProfile(const char* name, uint32_t length, uint32_t value, TmBlob* blob) = 0;  // 17
  virtual oru::result_t SetProfileState(const char* name, uint32_t length, uint32_t state, uint32_t a,
                                        uint32_t b) = 0;  // 18
  virtual oru::result_t SetProfileStateAsync(const char* name, uint32_t length, uint32_t state, uint32_t a) = 0;  // 19
  virtual oru::result_t ProfileRequest(const char* name, uint32_t length, uint32_t value, uint8_t flag,
                                       TmBlob* blob) = 0;  // 20
  virtual oru::result_t OpenTask(uint32_t x, const char* name, uint32_t length, uint32_t y) = 0;  // 21
  virtual oru::result_t TaskRequest(uint32_t task_id) = 0;  // 22
  virtual oru::result_t SetTaskState(uint32_t task_id, uint32_t state, uint32_t value) = 0;  // 23
  virtual oru::result_t GetTaskValue(uint32_t task_id, uint32_t* value) = 0;  // 24
  virtual oru::result_t GetTaskInfo(uint32_t task_id, TmBlob* blob) = 0;  // 25
  virtual oru::result_t SetTaskInfo(uint32_t task_id, TmBlob* blob) = 0;  // 26
  virtual oru::result_t AskAction(uint32_t a, uint32_t b, TmBlob* blob) = 0;  // 27
  virtual oru::result_t SysSendMessage(uint32_t message_class, uint32_t message_id, TmBlob* blob) = 0;  // 28
  virtual oru::result_t ExpandVariables(oru::string16_t* text) = 0;  // 29
  virtual oru::result_t Exit() = 0;  // 30

 protected:
  ~IBelvokTmFacade() = default;
};
