// A double of an in-memory I/O object (oru::IIO) over a std::string it
// owns: reads from the position, writes at the position growing the text,
// seeks clamp below 0 to 0, SetSize cuts or pads the text with NULs. Slots
// it does not model fail the test. Not part
// of the module object count.
//
// The test owns the double; Release never deletes it. Not synchronised.
#pragma once

#include <string>

#include "runtime/json_storage.h"
#include "runtime/object_impl.h"

namespace oru::test {

class StringIO : public UncountedObjectImpl<IIO> {
 public:
  explicit StringIO(std::string text = std::string()) : m_text(std::move(text)) {}

  result_t Read(void* buffer, uint32_t count, uint32_t* read) override;
  result_t Write(const void* buffer, uint32_t count, uint32_t* written) override;
  result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override;
  result_t Tell(uint64_t* position) override;
  result_t SetSize(uint64_t size) override;
  result_t GetSize(uint64_t* size) override;

  const std::string& text() const { return m_text; }
  uint64_t position() const { return m_position; }
  using UncountedObjectImpl<IIO>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  std::string m_text;
  uint64_t m_position = 0;
};

}  // namespace oru::test
