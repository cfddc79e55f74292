// The product-wide actions of the command line and the user-interface
// processes (logic "ShellServiceFacade", 0x8E9A921E): IShellCommands checks
// the settings password first, IShellService does the work without it.
//
// IShellService never leaves the module through a transport that user
// interface processes reach: only in-module callers hold it.
#pragma once

#include <cstdint>

#include "core/public/ask_action_params.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "security/public/authentication.h"

namespace edition {

inline constexpr oru::clsid_t kShellServiceFacadeLogicId = 0x8E9A921E;
// A success: the settings password is off.
inline constexpr oru::result_t kPasswordProtectionOff = static_cast<oru::result_t>(0x21A10001);

using halcor_common::authentication::IAuthenticationToken;

// The user-interface requests of IShellCommands, asked of the task manager
// with task 0: the action code and the record it carries.
inline constexpr uint32_t kUiTextRequest = 0x130312;   // a cUiNamedRequest of the text
inline constexpr uint32_t kUiTextsRequest = 0x130A00;  // a cAskActionParams of two texts and the flag
inline constexpr uint32_t kUiFlagRequest = 0x130321;   // a cAskActionParams of the flag
inline constexpr uint32_t kUiNamedRequest = 0x130300;  // a cUiNamedRequest of "gui" or "SafeBanking"
inline constexpr uint32_t kUiPlainRequest = 0x130200;  // an empty cUiNamedRequest

// A request the user interface takes by its name; it names no task (the
// ids stay all-ones). The two-text request carries its texts as the task
// type and name of a cAskActionParams and its flag as value2.
class cUiNamedRequest : public cSerializableOf<cUiNamedRequest, cAskActionParams, 0x130301> {
 public:
  cUiNamedRequest() = default;
  ~cUiNamedRequest() { name.free(); }

  cStringObj name;

  oru::result_t CopyFields(const cUiNamedRequest& source) noexcept {
    oru::result_t result = cAskActionParams::CopyFields(source);
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(name, source.name));
    return result;
  }
};

struct IShellCommands : oru::IObject {
  static constexpr oru::iid_t iid = 0x067D55AC;

  virtual oru::result_t IsPasswordProtectionEnabled() = 0;                                         // slot 3
  virtual oru::result_t CheckPassword(IAuthenticationToken* password, int32_t reason) = 0;         // slot 4
  virtual oru::result_t StopCommand(const oru::string16_t& task_name, IAuthenticationToken* password) = 0;  // 5
  virtual oru::result_t ImportCommand(const oru::string16_t& file_name, IAuthenticationToken* password) = 0;  // 6
  virtual oru::result_t ExitCommand(IAuthenticationToken* password) = 0;                           // slot 7
  virtual oru::result_t SetProductProfileFlag(bool flag) = 0;                                      // slot 8
  virtual oru::result_t RequestUninstallConfirmation() = 0;                                        // slot 9
  virtual oru::result_t RequestUiText(const oru::string16_t& text) = 0;                            // slot 10
  virtual oru::result_t RequestUiTexts(const oru::string16_t& text1, const oru::string16_t& text2,
                                       bool flag) = 0;                                             // slot 11
  virtual oru::result_t RequestUiFlag(bool flag) = 0;                                              // slot 12
  virtual oru::result_t RequestUiGui() = 0;                                                        // slot 13
  virtual oru::result_t RequestUiSafeBanking() = 0;                                                // slot 14
  virtual oru::result_t RequestUiPlain() = 0;                                                      // slot 15
  virtual oru::result_t ConnectToPortal(const oru::string16_t& login, const oru::string16_t& password) = 0;  // 16
  virtual oru::result_t DisconnectFromPortal() = 0;                                                // slot 17
  virtual oru::result_t GetLastSuccessfulUpdate(uint64_t* time) = 0;                               // slot 18

 protected:
  ~IShellCommands() = default;
};

struct IShellService : oru::IObject {
  static constexpr oru::iid_t iid = 0x099D32E9;

  virtual oru::result_t StopTask(const oru::string16_t& task_name) = 0;          // slot 3
  virtual oru::result_t ImportSettings(const oru::string16_t& file_name) = 0;    // slot 4
  virtual oru::result_t Exit() = 0;                                              // slot 5
  virtual oru::result_t SetProductProfileFlags(bool flag, bool* result) = 0;     // slot 6
  virtual oru::result_t GetServiceFilters(oru::string16_t* filters) = 0;         // slot 7
  virtual oru::result_t GetHotfixText(oru::string16_t* text) = 0;                // slot 8
  virtual oru::result_t WaitForUiConnected() = 0;                                // slot 9

 protected:
  ~IShellService() = default;
};

}  // namespace edition
