#include "oru_host/framework/system_support_components.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "doubles/memory_tracer.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

using oru::objptr_t;

TEST(SystemSupportComponentsTest, SupportFlagsNameLinuxOnly) {
  struct Case {
    const char* sysname;
    uint32_t flags;
  };
  for (const Case c : {Case{"Linux", 1}, Case{"Darwin", 0}, Case{"linux", 0}, Case{"Linux2", 0}, Case{"", 0}}) {
    struct utsname system{};
    std::strncpy(system.sysname, c.sysname, sizeof(system.sysname) - 1);
    EXPECT_EQ(SupportFlagsOf(system), c.flags) << c.sysname;
  }
}

TEST(SystemSupportComponentsTest, ThisMachineIsSupportedAndAFailingQueryIsAFailure) {
  auto host = SystemSupportHost::Create(nullptr);
  uint32_t flags = 7;
  EXPECT_EQ(static_cast<ISystemSupportInfo*>(host.get())->GetSupportFlags(&flags), oru::sOk);
  EXPECT_EQ(flags, 1u);
  EXPECT_EQ(host->GetSupportFlags(nullptr), oru::MakeResult(0x80000046));

  auto failing = SystemSupportHost::Create(nullptr, [](struct utsname*) { return -1; });
  flags = 7;
  EXPECT_EQ(failing->GetSupportFlags(&flags), oru::MakeResult(0x80000008));
  EXPECT_EQ(flags, 7u);
  // A name without its own zero is read within its field.
  auto full = SystemSupportHost::Create(nullptr, [](struct utsname* out) {
    std::memset(out->sysname, 'L', sizeof(out->sysname));
    return 0;
  });
  EXPECT_EQ(full->GetSupportFlags(&flags), oru::sOk);
  EXPECT_EQ(flags, 0u);
}

struct Sample {
  uint32_t value = 0;
};

TEST(SystemSupportComponentsTest, RegisteredUnderTheThreeIdsWithTracedNoticesAndReports) {
  oru::test::MemoryTracer tracer;
  auto locator = ServiceLocator::Create();
  ASSERT_EQ(locator->Register(oru::ITracer::iid, &tracer), oru::sOk);
  ASSERT_EQ(RegisterSystemSupportComponents(*locator), oru::sOk);

  objptr_t<ISystemSupportInfo> support;
  ASSERT_EQ(locator->GetInterface(ISystemSupportInfo::iid, 0, support.put_void()), oru::sOk);
  uint32_t flags = 0;
  EXPECT_EQ(support->GetSupportFlags(&flags), oru::sOk);
  EXPECT_EQ(flags, 1u);

  objptr_t<ISystemAdaptation> adaptation;
  ASSERT_EQ(locator->GetInterface(ISystemAdaptation::iid, 0, adaptation.put_void()), oru::sOk);
  EXPECT_EQ(adaptation->OnAdaptationDone(), oru::sOk);
  EXPECT_EQ(adaptation->Reserved3(), oru::MakeResult(0x80000043));

  objptr_t<IReportWriter> writer;
  ASSERT_EQ(locator->GetInterface(IReportWriter::iid, 0, writer.put_void()), oru::sOk);
  Sample sample;
  const oru::SerObjDescriptor descriptor{0xB55A44EC, "SystemAuditBaseReport", sizeof(Sample), nullptr, nullptr};
  EXPECT_EQ(writer->WriteReport(oru::anydescrptr_holder_t<>(&sample, &descriptor, nullptr)), oru::sOk);
  EXPECT_EQ(writer->WriteReport(oru::anydescrptr_holder_t<>()), oru::MakeResult(0x80000046));
  EXPECT_EQ(writer->Reserved5(), oru::MakeResult(0x80000043));

  std::vector<std::string> texts = tracer.Texts();
  EXPECT_EQ(texts, (std::vector<std::string>{"System adaptation done",
                                             "Report SystemAuditBaseReport (serid 0xb55a44ec) written"}));
  auto* host = static_cast<SystemSupportHost*>(support.get());
  EXPECT_EQ(host->Adaptations(), 1u);
  EXPECT_EQ(host->Reports(), 1u);
  support.reset();
  adaptation.reset();
  writer.reset();
  locator->Clear();
}

}  // namespace
}  // namespace oru_host
