#include "win32/system/wmi.h"

#include <gtest/gtest.h>

#include <fstream>

namespace win32 {
namespace {

class WmiTest : public ::testing::Test {
 protected:
  WmiTest() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~WmiTest() override {
    CoUninitialize();
    ClearWmiRows();
    ResetComSecurity();
  }
};

TEST_F(WmiTest, TheEnclosureCarriesTheKernelsChassisType) {
  int32_t expected = 2;
  std::ifstream in("/sys/class/dmi/id/chassis_type");
  if (!(in >> expected)) expected = 2;
  IWbemLocator* locator = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                             reinterpret_cast<void**>(&locator)),
            S_OK);
  IWbemServices* services = nullptr;
  EXPECT_EQ(locator->ConnectServer(u"ROOT\\Other", nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services),
            WBEM_E_INVALID_NAMESPACE);
  ASSERT_EQ(locator->ConnectServer(u"root\\cimv2", nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), S_OK);
  IEnumWbemClassObject* enumerator = nullptr;
  EXPECT_EQ(services->ExecQuery(u"WQL", u"SELECT X FROM Nothing", 0, nullptr, &enumerator), WBEM_E_INVALID_CLASS);
  EXPECT_EQ(services->ExecQuery(u"SQL", u"SELECT X FROM Win32_SystemEnclosure", 0, nullptr, &enumerator),
            WBEM_E_INVALID_QUERY);
  ASSERT_EQ(services->ExecQuery(u"WQL", u"SELECT ChassisTypes FROM Win32_SystemEnclosure", 0x20, nullptr, &enumerator),
            S_OK);
  IWbemClassObject* object = nullptr;
  ULONG returned = 0;
  ASSERT_EQ(enumerator->Next(1000, 1, &object, &returned), S_OK);
  ASSERT_EQ(returned, 1u);
  VARIANT value;
  VariantInit(&value);
  ASSERT_EQ(object->Get(u"ChassisTypes", 0, &value, nullptr, nullptr), S_OK);
  ASSERT_EQ(value.vt, VT_ARRAY | VT_I4);
  int32_t type = 0;
  const LONG index = 0;
  EXPECT_EQ(SafeArrayGetElement(value.parray, &index, &type), S_OK);
  EXPECT_EQ(type, expected);
  VariantClear(&value);
  object->Release();
  EXPECT_EQ(enumerator->Next(1000, 1, &object, &returned), S_FALSE);
  EXPECT_EQ(returned, 0u);
  enumerator->Release();
  services->Release();
  locator->Release();
  EXPECT_EQ(LiveWmiObjects(), 0u);
}

TEST_F(WmiTest, SecurityIsSetOnceAndCOMIsPerThread) {
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, 0, nullptr), S_OK);
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, 0, nullptr), RPC_E_TOO_LATE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  CoUninitialize();
  CoUninitialize();
  void* object = nullptr;
  EXPECT_EQ(static_cast<uint32_t>(CoCreateInstance(CLSID_WbemLocator, nullptr, 1, IID_IWbemLocator, &object)),
            0x800401F0u);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

}  // namespace
}  // namespace win32
