// The factory of the remote clients of user-interface processes.
#pragma once

#include <cstdint>

#include "core/public/belvok_message_receiver.h"
#include "core/public/belvok_tm_facade.h"
#include "runtime/iobject.h"
#include "runtime/ishutdown.h"


inline constexpr oru::clsid_t kRemoteClientFactoryClassId = 0xBDD5F0E1;


// The factory is asked for by the shutdown interface's id; its Shutdown ends
// the accepting of new sessions.
using IRemoteClientFactory = oru::IShutdown;

namespace services::belvok_facade {

// A facade for a user-interface process: 0x80000066 once shut down.
struct IBelvokTmUiFacadeFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0x7D3D1FEB;
  virtual oru::result_t CreateUiFacade(uint32_t pid, IBelvokTmFacade** out) = 0;  // slot 3

 protected:
  ~IBelvokTmUiFacadeFactory() = default;
};

// What a command-line client asks with; `flag` is its ninth byte.
struct CmdLineFacadeRequest {
  uint32_t reserved[2];
  uint8_t flag;
};

struct IBelvokTmCmdLineFacadeFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0x0EF191F5;
  virtual oru::result_t CreateCmdLineFacade(uint32_t pid, const CmdLineFacadeRequest* request,
                                            IBelvokTmFacade** out) = 0;  // slot 3

 protected:
  ~IBelvokTmCmdLineFacadeFactory() = default;
};

struct IBelvokTmShellExFacadeFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0xEC6C3A30;
  virtual oru::result_t CreateShellExFacade(IBelvokTmFacade** out) = 0;  // slot 3

 protected:
  ~IBelvokTmShellExFacadeFactory() = default;
};

struct IBelvokMessageReceiverFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0xEBB6F7B7;
  virtual oru::result_t CreateMessageReceiver(IBelvokMessageReceiver** out) = 0;  // slot 3

 protected:
  ~IBelvokMessageReceiverFactory() = default;
};

}  // namespace services::belvok_facade
