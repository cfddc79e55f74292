#include "ui_bridge/belvok_remote_client.h"

#include <cstring>

#include "core/public/belvok_object_ops.h"
#include "runtime/belvok_objects.h"
#include "runtime/result.h"
#include "ui_bridge/base_belvok_message_receiver.h"
#include "ui_bridge/belvok_tm_facade.h"

namespace ui_bridge {
namespace {

constexpr oru::result_t kNoSuchProperty = oru::eNotImplemented;  // 0x80000043
constexpr oru::result_t kBufferTooSmall = static_cast<oru::result_t>(0x80000044);

// Where a property lives in the block and how wide it is.
struct Field {
  void* at;
  uint32_t width;
  bool is_signed;
};

bool Locate(BelvokClientImpl* client, uint32_t id, Field* field) {
  switch (id) {
    case kPropertyClientPid:
      *field = {&client->pid, sizeof client->pid, false};
      return true;
    case kPropertyClientType:
      *field = {&client->type, sizeof client->type, false};
      return true;
    case kPropertyClientSession:
      *field = {&client->session, sizeof client->session, true};
      return true;
    case kPropertyReceiverCore:
      *field = {&client->core, sizeof client->core, false};
      return true;
    case belvok::kPropertyReceiveCallback:
      *field = {&client->callback, sizeof client->callback, false};
      return true;
    default:
      return false;
  }
}

oru::result_t GetProperty(void* self, uint32_t id, void* buffer, uint32_t size, uint32_t* needed) {
  Field field;
  if (!Locate(static_cast<BelvokClientImpl*>(self), id, &field)) return kNoSuchProperty;
  if (needed != nullptr) *needed = field.width;
  if (buffer == nullptr || size < field.width) return kBufferTooSmall;
  std::memcpy(buffer, field.at, field.width);
  return oru::sOk;
}

oru::result_t SetProperty(void* self, uint32_t id, const void* buffer, uint32_t size) {
  Field field;
  if (!Locate(static_cast<BelvokClientImpl*>(self), id, &field)) return kNoSuchProperty;
  if (buffer == nullptr) return oru::eInvalidArgument;
  if (size >= field.width) {
    std::memcpy(field.at, buffer, field.width);
    return oru::sOk;
  }
  // The session may come as a 32-bit value: it is sign-extended.
  if (field.is_signed && size >= sizeof(int32_t)) {
    int32_t narrow = 0;
    std::memcpy(&narrow, buffer, sizeof narrow);
    const int64_t wide = narrow;
    std::memcpy(field.at, &wide, sizeof wide);
    return oru::sOk;
  }
  return kBufferTooSmall;
}

oru::result_t Deliver(void* self, belvok::ObjectRef* object, uint32_t message_class, uint32_t message_id,
                      belvok::ObjectRef* send_point, belvok::ObjectRef* context, belvok::ObjectRef* receive_point,
                      void* buffer, uint32_t* length) {
  const auto* client = static_cast<BelvokClientImpl*>(self);
  if (client->callback == 0) return oru::sOk;
  const auto callback = reinterpret_cast<belvok::ReceiveCallback>(client->callback);
  return callback(object, message_class, message_id, send_point, context, receive_point, buffer, length);
}

template <class Fn>
belvok::Operation AsOperation(Fn fn) {
  return reinterpret_cast<belvok::Operation>(fn);
}

const belvok::Operation* ClientTable() {
  static const belvok::Operation table[] = {AsOperation(&GetProperty), AsOperation(&SetProperty),
                                            AsOperation(&Deliver)};
  return table;
}

}  // namespace

void* CreateBelvokRemoteClient(void*, belvok::ObjectRef* parent, uint32_t class_number) {
  if (class_number != kRemoteClientClass) return nullptr;
  auto* client = static_cast<BelvokClientImpl*>(bv_oru::AllocateFromParent(parent, sizeof(BelvokClientImpl)));
  if (client == nullptr) return nullptr;
  // The framework's own tables stay its own; the client's go first.
  client->tables[0] = ClientTable();
  client->tables[1] = bv_oru::PendingOperationTable();
  client->tables[2] = bv_oru::PendingOperationTable();
  return client;
}

}  // namespace ui_bridge
