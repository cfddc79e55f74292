#include "common/small_records.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/memory_tracer.h"
#include "runtime/object_impl.h"

namespace statistics {
namespace {

class Counted : public oru::UncountedObjectImpl<oru::IObject> {
 public:
  using oru::UncountedObjectImpl<oru::IObject>::RefCount;

 protected:
  void DeleteThis() override {}
};

TEST(SmallRecordsTest, HelpersOfTheStatisticsCode) {
  const struct {
    SplitTime a;
    SplitTime b;
    bool less;
  } times[] = {
      {{1, 0}, {0xFFFFFFFF, 0}, true},  // equal high words: the low words as unsigned
      {{0xFFFFFFFF, 0}, {0, 1}, true},  // the high word decides
      {{0, 1}, {0xFFFFFFFF, 0}, false},
      {{7, 5}, {7, 5}, false},  // equal: false both ways
  };
  for (const auto& t : times) {
    EXPECT_EQ(FileTimeLess(t.a, t.b), t.less) << t.a.high << ":" << t.a.low;
  }

  oru::string16_t text(u"x_");
  EXPECT_EQ(AppendInstrumentalServices(text), oru::string16_t(u"x_instrumental_services"));

  Counted first;
  Counted second;
  first.AddRef();
  second.AddRef();
  {
    ObjPtrPair pair(&first, &second);
  }
  EXPECT_EQ(first.RefCount(), 1u);
  EXPECT_EQ(second.RefCount(), 1u);
  first.AddRef();
  {
    ObjPtrPair pair(&first, reinterpret_cast<oru::IObject*>(~uintptr_t{0}));
  }
  EXPECT_EQ(first.RefCount(), 1u) << "the first is still released";

  oru::test::MemoryTracer tracer;
  const uint8_t id[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
  oru::detail::Trace(&tracer, 700, [&](oru::detail::TraceStream& stream) {
    stream << "id ";
    oru::detail::WriteGuidBraced(stream, id) << ".";
  });
  ASSERT_EQ(tracer.Texts().size(), 1u);
  EXPECT_EQ(tracer.Texts()[0], "id {01234567-89AB-CDEF-1032-547698BADCFE}.");
  EXPECT_EQ(tracer.Texts()[0].size(), std::string("id .").size() + 38);
}

}  // namespace
}  // namespace statistics
