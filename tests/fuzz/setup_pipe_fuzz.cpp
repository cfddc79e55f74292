// What a setup or installer process writes into the product's pipe: frames
// read off a real pipe until the peer is gone, each body decoded as the
// message its id names. A decoded message encodes to a body that decodes
// and encodes to the same bytes again.
#include <cstdlib>
#include <exception>
#include <vector>

#include "doubles/temp_folder.h"
#include "fuzz/fuzz_target.h"
#include "product_update/named_pipe_server.h"
#include "product_update/setup_messages.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"

namespace bl::product_update {
namespace {

template <class Message>
bool Decode(const std::vector<uint8_t>& body) {
  MessageReader reader(body);
  if (reader.PeekId() != Message::kId) return false;
  Message message;
  try {
    message.Deserialize(reader);
  } catch (const std::runtime_error&) {
    return true;
  }
  const std::vector<uint8_t> encoded = message.Serialize();
  MessageReader again(encoded);
  Message copy;
  copy.Deserialize(again);
  if (copy.Serialize() != encoded) std::abort();
  return true;
}

template <class... Messages>
void DecodeAny(const std::vector<uint8_t>& body) {
  if (body.size() < 4) return;
  if (!(Decode<Messages>(body) || ...)) (void)SetupMessageName(MessageReader(body).PeekId());
}

}  // namespace
}  // namespace bl::product_update

ZTR_FUZZ_TARGET(setup_pipe) {
  using namespace bl::product_update;
  // The test folders bring the program a private runtime folder, where the
  // pipes lie.
  static const oru::test::TempFolder folder;
  NamedPipeServer server;
  server.Create(u"", nullptr);
  win32::HANDLE client = win32::CreateFileW(server.Name().c_str(), 0xC0000000, 0, nullptr, 3, 0, nullptr);
  if (client == win32::INVALID_HANDLE_VALUE) std::abort();
  server.Connect();
  win32::DWORD written = 0;
  if (size != 0 && !win32::WriteFile(client, data, static_cast<win32::DWORD>(size), &written, nullptr)) std::abort();
  win32::CloseHandle(client);
  for (;;) {
    std::vector<uint8_t> body;
    try {
      body = ReadMessage(server).body();
    } catch (const std::exception&) {
      break;
    }
    DecodeAny<DownloadDistrItem, ItemDownloaded, VersionInfo, SetProxyParams, SetOtherParams, AgreementFile,
              SetInstallParams, ProtectFolder, ProtectKey, InstallationStarted, InstallationFinished,
              InstallationLogs, MSIPipeParams, ProtectFile, ProtectKeyValue, ProtectExecutable, ProtectComponent,
              ExcludeFile, ExcludeKey, ExcludeKeyValue, MSIAuthToken, ProtectedResourceGroup>(body);
  }
  server.Close();
  return 0;
}
