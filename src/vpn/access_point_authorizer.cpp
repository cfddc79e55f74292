#include "vpn/access_point_authorizer.h"

#include <string_view>

#include "core/framework/logic_declaration.h"
#include "platform_utils/process_info.h"
#include "platform_utils/signature_check.h"
#include "platform_utils/user_token.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/processes/handles.h"
#include "win32/processes/process_image.h"
#include "win32/security/token.h"

namespace vpn {

namespace {

constexpr win32::DWORD kPathCapacity = 1024;

std::u16string_view Folder(std::u16string_view path) {
  const size_t separator = path.find_last_of(u'\\');
  return separator == std::u16string_view::npos ? std::u16string_view() : path.substr(0, separator);
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// `path` names a file in `folder` or below it; case does not count.
bool LiesIn(std::u16string_view path, std::u16string_view folder) {
  if (folder.empty() || path.size() <= folder.size() + 1 || path[folder.size()] != u'\\') return false;
  for (size_t i = 0; i < folder.size(); ++i) {
    if (Lower(path[i]) != Lower(folder[i])) return false;
  }
  return true;
}

// The image of process `pid` as a path files open by; empty when unknown.
std::u16string OpenableImagePath(win32::DWORD pid) {
  const win32::HANDLE process = win32::OpenProcess(win32::PROCESS_QUERY_INFORMATION, win32::kFalse, pid);
  if (process == nullptr) return std::u16string();
  char16_t buffer[kPathCapacity];
  const win32::DWORD length = win32::GetModuleFileNameExW(process, nullptr, buffer, kPathCapacity);
  win32::CloseHandle(process);
  return length == 0 || length >= kPathCapacity ? std::u16string() : std::u16string(buffer, length);
}

}  // namespace

constinit const product_platform::LogicRegistration kAccessPointAuthorizerRegistration =
    product_platform::DeclareLogic<AccessPointAuthorizer>({.clsid = kAccessPointAuthorizerClassId});

AccessPointAuthorizer::AccessPointAuthorizer(product_platform::LogicContext* context)
    : LogicImpl(context, "AccessPointAuthorizer") {}

oru::result_t AccessPointAuthorizer::Authorize(uint32_t access_point_id, uint32_t client_pid) {
  ORU_TRACE(tracer(), 700,
            << "Authorize: accessPointId = " << oru::detail::HexValue32(access_point_id)
            << ", clientPid = " << client_pid << " (0x" << std::hex << client_pid << std::dec << ")");
  try {
    return IsProductClient(client_pid) ? oru::sOk : kAccessPointRefused;
  } catch (...) {
    ManageCurrentException();
    return kAccessPointRefused;
  }
}

bool AccessPointAuthorizer::IsProductClient(uint32_t client_pid) {
  // The folder is compared in the kernel's form of both images, so that no
  // spelling of a path can place a client in it.
  oru::string16_t own;
  oru::string16_t client;
  if (halcor_common::system_api_utils::GetApplicationPathByPid(win32::GetCurrentProcessId(), own, tracer()) != 0 ||
      halcor_common::system_api_utils::GetApplicationPathByPid(client_pid, client, tracer()) != 0) {
    return false;
  }
  if (!LiesIn(std::u16string_view(client.c_str(), client.size()),
              Folder(std::u16string_view(own.c_str(), own.size())))) {
    ORU_TRACE(tracer(), 500, << "Authorize: the client's image is not the product's");
    return false;
  }
  oru::objptr_t<ISignatureVerifier> verifier;
  if (locator()->GetInterface(ISignatureVerifier::iid, 0, verifier.put_void()) < 0 || !verifier) return false;
  const std::u16string path = OpenableImagePath(client_pid);
  if (path.empty()) return false;
  // An impersonating caller must not change the verdict.
  win32::ScopedRevertToSelf as_self;
  return platform_utils::VerifyFileSignature(path.data(), static_cast<uint32_t>(path.size()), verifier.get());
}

}  // namespace vpn
