#include "platform_utils/wmi_query.h"

namespace platform_utils {
namespace {

constexpr win32::LONG kNextTimeoutMs = 120000;

// Releases a COM object of the layer on every path.
template <class T>
struct Released {
  T* object = nullptr;
  ~Released() {
    if (object != nullptr) object->Release();
  }
};

}  // namespace

oru::result_t ExecuteWmiQuery(const char16_t* query, const WmiObjectCallback& callback) {
  Released<win32::IWbemLocator> locator;
  win32::HRESULT hr = win32::CoCreateInstance(win32::CLSID_WbemLocator, nullptr, win32::CLSCTX_INPROC_SERVER,
                                              win32::IID_IWbemLocator, reinterpret_cast<void**>(&locator.object));
  if (hr < 0) return hr;
  Released<win32::IWbemServices> services;
  hr = locator.object->ConnectServer(u"ROOT\\CIMV2", nullptr, nullptr, nullptr,
                                     static_cast<win32::LONG>(win32::WBEM_FLAG_CONNECT_USE_MAX_WAIT), nullptr,
                                     nullptr, &services.object);
  if (hr < 0) return hr;
  hr = win32::CoSetProxyBlanket(services.object, win32::RPC_C_AUTHN_WINNT, win32::RPC_C_AUTHZ_NONE, nullptr,
                                win32::RPC_C_AUTHN_LEVEL_CALL, win32::RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                win32::EOAC_NONE);
  if (hr < 0) return hr;
  Released<win32::IEnumWbemClassObject> enumerator;
  hr = services.object->ExecQuery(u"WQL", query, static_cast<win32::LONG>(win32::WBEM_FLAG_FORWARD_ONLY), nullptr,
                                  &enumerator.object);
  if (hr < 0) return hr;
  for (;;) {
    Released<win32::IWbemClassObject> object;
    win32::ULONG returned = 0;
    hr = enumerator.object->Next(kNextTimeoutMs, 1, &object.object, &returned);
    if (hr < 0) return hr;
    if (hr != win32::S_OK || returned == 0 || object.object == nullptr) return kWmiNoMoreObjects;
    bool go_on = true;
    const oru::result_t rc = callback(*object.object, go_on);
    if (rc < 0) return rc;
    if (!go_on) return oru::sOk;
  }
}

oru::result_t QueryChassisType(ChassisTypeJob& job) {
  return ExecuteWmiQuery(u"SELECT ChassisTypes FROM Win32_SystemEnclosure",
                         [&job](win32::IWbemClassObject& object, bool& go_on) -> oru::result_t {
                           go_on = false;  // the first enclosure only
                           win32::VARIANT value;
                           win32::VariantInit(&value);
                           win32::HRESULT hr = object.Get(u"ChassisTypes", 0, &value, nullptr, nullptr);
                           if (hr < 0) return hr;
                           if (value.vt != (win32::VT_ARRAY | win32::VT_I4) || value.parray == nullptr) {
                             win32::VariantClear(&value);
                             return win32::E_FAIL;
                           }
                           const win32::LONG index = 0;
                           hr = win32::SafeArrayGetElement(value.parray, &index, &job.chassis_type);
                           win32::VariantClear(&value);
                           return hr;
                         });
}

void ChassisTypeJob::Run() { result = QueryChassisType(*this); }

void RunComJob(ComJob& job, bool* success) {
  *success = false;
  if (win32::CoInitializeEx(nullptr, win32::COINIT_MULTITHREADED) < 0) return;
  const win32::HRESULT hr =
      win32::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, win32::RPC_C_AUTHN_LEVEL_DEFAULT,
                                  win32::RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, win32::EOAC_NONE, nullptr);
  if (hr < 0 && hr != win32::RPC_E_TOO_LATE) {
    win32::CoUninitialize();
    return;
  }
  job.Run();
  win32::CoUninitialize();
  *success = job.result >= 0;
}

}  // namespace platform_utils
