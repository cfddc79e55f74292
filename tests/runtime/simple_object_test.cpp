#include "runtime/simple_object.h"

#include <gtest/gtest.h>

namespace oru {
namespace {

class Counted final : public SimpleObjectBase {
 public:
  explicit Counted(int* destroyed) : m_destroyed(destroyed) {}

 private:
  ~Counted() override { ++*m_destroyed; }
  int* m_destroyed;
};

TEST(SimpleObjectBaseTest, TheReleaseToZeroDestroys) {
  int destroyed = 0;
  auto* object = new Counted(&destroyed);
  EXPECT_EQ(object->AddRef(), 2);
  EXPECT_EQ(object->Release(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace oru
