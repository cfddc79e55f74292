/*
 * Exercises WMI access at three levels: a raw query that hands objects to a callback, the chassis
 * type query built for one property, and a job run with COM and its security set up first. Rows
 * and call failures are planted in process-wide state, which the fixture clears after each test.
 * Results are compared as exact codes, since running out of objects, a callback's own answer and a
 * failing call must stay distinguishable.
 */
#include "platform_utils/wmi_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/system/call_faults.h"
#include "win32/system/wmi.h"

namespace platform_utils {
namespace {

// The destructor runs after the test body, so its count of live WMI objects comes last and catches
// any object left unreleased, whatever the test itself looked at.
class WmiQueryTest : public ::testing::Test {
 protected:
  WmiQueryTest() { win32::CoInitializeEx(nullptr, win32::COINIT_MULTITHREADED); }
  ~WmiQueryTest() override {
    win32::CoUninitialize();
    win32::ClearWmiRows();
    win32::ResetComSecurity();
    win32::ClearCallFailures();
    EXPECT_EQ(win32::LiveWmiObjects(), 0u);
  }
};

TEST_F(WmiQueryTest, NoObjectsEndWith259AndNoCall) {
  win32::SetWmiRows(u"Win32_SystemEnclosure", {});
  int calls = 0;
  EXPECT_EQ(ExecuteWmiQuery(u"SELECT ChassisTypes FROM Win32_SystemEnclosure",
                            [&](win32::IWbemClassObject&, bool&) -> oru::result_t {
                              ++calls;
                              return oru::sOk;
                            }),
            kWmiNoMoreObjects);
  EXPECT_EQ(calls, 0);
  ChassisTypeJob job;
  EXPECT_EQ(QueryChassisType(job), kWmiNoMoreObjects);
}

TEST_F(WmiQueryTest, EveryObjectUntilTheCallbackStopsOrFails) {
  win32::SetWmiRows(u"Win32_Thing", {{{u"N", int32_t{1}}}, {{u"N", int32_t{2}}}, {{u"N", int32_t{3}}}});
  std::vector<int32_t> seen;
  auto collect = [&](int stop_at, oru::result_t answer) {
    seen.clear();
    // The callback can end the enumeration by clearing go_on, which arrives true at every call. At
    // the stopping row it also returns the chosen answer, so one lambda covers both a normal stop
    // and a failure.
    const WmiObjectCallback callback = [&](win32::IWbemClassObject& object, bool& go_on) -> oru::result_t {
      EXPECT_TRUE(go_on);
      win32::VARIANT value;
      win32::VariantInit(&value);
      EXPECT_EQ(object.Get(u"N", 0, &value, nullptr, nullptr), win32::S_OK);
      seen.push_back(value.lVal);
      if (value.lVal == stop_at) {
        go_on = false;
        return answer;
      }
      return oru::sOk;
    };
    return ExecuteWmiQuery(u"SELECT N FROM Win32_Thing", callback);
  };
  // No row holds 9, so all three are visited and the query reports that it ran out. Stopping at 2
  // yields the callback's 0 instead, and row 3 is not visited.
  EXPECT_EQ(collect(9, 0), kWmiNoMoreObjects);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(collect(2, 0), 0);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2}));
  // A failure code from the callback comes back unchanged, after a single object.
  EXPECT_EQ(collect(1, oru::MakeResult(0x80000040)), oru::MakeResult(0x80000040));
  EXPECT_EQ(seen, (std::vector<int32_t>{1}));
}

TEST_F(WmiQueryTest, ChassisTypeOfTheFirstEnclosure) {
  // Two enclosures with different arrays: the expected 10 is the first element of the first one,
  // so neither 3 nor 9 may win.
  win32::SetWmiRows(u"Win32_SystemEnclosure", {{{u"ChassisTypes", std::vector<int32_t>{10, 3}}},
                                               {{u"ChassisTypes", std::vector<int32_t>{9}}}});
  ChassisTypeJob job;
  EXPECT_EQ(QueryChassisType(job), 0);
  EXPECT_EQ(job.chassis_type, 10);

  struct Case {
    win32::WmiRow row;
    oru::result_t result;
  };
  // A property of the wrong type, a missing property and an empty array are three separate
  // outcomes; the empty array has the right type but no first element to take.
  const Case cases[] = {
      {{{u"ChassisTypes", int32_t{10}}}, win32::E_FAIL},  // no array
      {{{u"ChassisTypes", std::u16string(u"10")}}, win32::E_FAIL},
      {{{u"Other", int32_t{1}}}, win32::WBEM_E_NOT_FOUND},
      {{{u"ChassisTypes", std::vector<int32_t>{}}}, oru::MakeResult(0x8002000B)},
  };
  for (const Case& c : cases) {
    win32::SetWmiRows(u"Win32_SystemEnclosure", {c.row});
    ChassisTypeJob failing;
    EXPECT_EQ(QueryChassisType(failing), c.result);
  }
}

TEST_F(WmiQueryTest, FailingStepsAnswerTheirCodes) {
  for (const char* call : {"CoCreateInstance", "ConnectServer", "ExecQuery", "Next", "Get"}) {
    // The failure lasts for one pass, so each step of the chain is tested alone, and its code must
    // reach the caller untranslated.
    win32::ScopedCallFailure failure(call, 0x80041001);
    ChassisTypeJob job;
    EXPECT_EQ(QueryChassisType(job), oru::MakeResult(0x80041001)) << call;
  }
}

TEST_F(WmiQueryTest, ComJobsRunOnceCOMAndItsSecurityAreThere) {
  struct Counting final : ComJob {
    void Run() override {
      ++runs;
      result = answer;
    }
    int runs = 0;
    oru::result_t answer = 0;
  };
  Counting job;
  bool success = false;
  RunComJob(job, &success);
  EXPECT_TRUE(success);
  // Security set already: the job still runs.
  RunComJob(job, &success);
  EXPECT_TRUE(success);
  EXPECT_EQ(job.runs, 2);
  // The job itself now fails: it still runs, which makes three runs, but success turns false.
  job.answer = oru::MakeResult(0x80000040);
  RunComJob(job, &success);
  EXPECT_FALSE(success);
  {
    win32::ScopedCallFailure refused("CoInitializeSecurity", 0x80070005);
    RunComJob(job, &success);
    EXPECT_FALSE(success);
  }
  {
    win32::ScopedCallFailure refused("CoInitializeEx", 0x80004005);
    RunComJob(job, &success);
    EXPECT_FALSE(success);
  }
  // The answer is still a failing one, so success alone would not tell whether the job ran. The
  // count staying at 3 shows that both refused setups kept Run from being called.
  EXPECT_EQ(job.runs, 3);

  win32::SetWmiRows(u"Win32_SystemEnclosure", {{{u"ChassisTypes", std::vector<int32_t>{8}}}});
  ChassisTypeJob chassis;
  RunComJob(chassis, &success);
  EXPECT_TRUE(success);
  EXPECT_EQ(chassis.chassis_type, 8);
}

}  // namespace
}  // namespace platform_utils
