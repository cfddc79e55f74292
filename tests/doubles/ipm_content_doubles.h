// Doubles for the content chain: a raw content whose id, state and type the
// test sets, a fixture locator with tracer, allocator and descriptors, and
// the making of contents over given structures.
#pragma once

#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "ipm/content.h"
#include "ipm/public/content_records.h"
#include "runtime/result.h"

namespace ipm::test {

// The test owns it; Release never deletes it.
class RawContentDouble final : public oru::UncountedObjectImpl<IRawContent, IContentSource> {
 public:
  oru::result_t GetId(ContentId* out) override {
    *out = id;
    return 0;
  }
  // A built-in content succeeds without writing the state.
  oru::result_t GetContentState(uint32_t* out) override {
    if (state_result >= 0 && writes_state) *out = state;
    return state_result;
  }
  oru::result_t GetContent(oru::anyptr_holder_t* content) override {
    content->value = held.empty() ? nullptr : held.value();
    content->serid = serid;
    return 0;
  }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t GetContentFolder(oru::string16_t* out) override {
    *out = oru::string16_t(folder.c_str());
    return 0;
  }
  oru::result_t GetSource(uint32_t* out) override {
    *out = source;
    return 0;
  }
  using oru::UncountedObjectImpl<IRawContent, IContentSource>::RefCount;

  ContentId id{};
  oru::types::serid_t serid = 0;
  oru::anydescrptr_holder_t<> held;  // what the host holds (may be empty)
  uint32_t state = 0;
  bool writes_state = true;
  oru::result_t state_result = 0;
  uint32_t source = 1;
  std::u16string folder = u"C:\\content";

 protected:
  void DeleteThis() override {}
};

class ContentChainFixture {
 public:
  ContentChainFixture() {
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(IMetaInfoProvider::iid, &provider);
  }

  // A content over `raw` (reporting the structure's type) holding a copy of value.
  template <class T>
  oru::objptr_t<IContent> Make(RawContentDouble& raw, const T& value) {
    raw.serid = oru::SerObjTraits<T>::eIID;
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(value, &allocator);
    raw.held = holder;
    return CreateContent(&locator, &raw, locale, holder);
  }

  oru::objptr_t<IContentArray> Array(const std::vector<oru::objptr_t<IContent>>& contents) {
    ContentVector vector;
    for (const auto& c : contents) vector.push_back(c);
    return CreateContentArrayFromContents(&locator, vector);
  }

  static oru::anydescrptr_holder_t<> StructureOf(IContent* content) {
    oru::anydescrptr_holder_t<> structure;
    if (content->GetContent(&structure) < 0) return {};
    return structure;
  }

  static oru::objptr_t<IContent> At(IContentArray* array, uint32_t index) {
    oru::objptr_t<IContent> content;
    array->GetAt(index, content.put());
    return content;
  }

  static uint32_t SizeOf(IContentArray* array) {
    uint32_t size = 0;
    array->GetSize(&size);
    return size;
  }

  size_t CountLines(uint32_t level, const std::string& text) const {
    size_t n = 0;
    for (const auto& line : tracer.Lines()) {
      if (line.level == level && line.text == text) ++n;
    }
    return n;
  }

  // Lines at the level, of the tracer named `name` when one is given.
  size_t CountLevel(uint32_t level, const std::string& name = "") const {
    size_t n = 0;
    for (const auto& line : tracer.Lines()) {
      n += line.level == level && line.text.starts_with(name.empty() ? name : name + "\t") ? 1 : 0;
    }
    return n;
  }

  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::test::FakeMetaInfoProvider provider;
  oru::test::FakeServiceLocator locator;
  IpmLocale locale{oru::string8_t("en-US"), oru::string8_t()};
};

}  // namespace ipm::test
