/*
 * Drives `FormatObject` against recording fakes of the JSON storage and the serializer, then once
 * against the host's own implementations. The formatting asks the locator for the JSON factory
 * before the serializer factory, has the serializer write the value into a storage and flushes
 * that storage into the output text. The fakes note the arguments they receive and return a result
 * the test can set, which is how a failure is injected at a chosen step. They are held by value in
 * the fixture, so a reference count other than 1 after a call reveals an unbalanced reference.
 */
#include "core/support/formatting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_service_locator.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/meta_info_provider.h"
#include "runtime/exception.h"
#include "runtime/module_object_count.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace platform::helpers {
namespace {

using oru::objptr_t;
using oru::result_t;

struct Point {
  uint32_t x = 0;
  oru::string8_t name;
};
ORU_SER_OBJECT(Point, 0x7E5B1201);
// The names and the order of the entries show up in the JSON that the last test expects, `x`
// before `name`. `SerEndField` closes the list and must stay last.
constinit const oru::SerFieldDescriptor kPointFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "x", 0, ORU_SER_OFFSET_SIZE(Point, x)),
    oru::SerField(oru::ser_type::kString8, "name", 0, ORU_SER_OFFSET_SIZE(Point, name)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(Point, "Point", kPointFields);

std::string Text(const oru::string8_t& text) { return std::string(text.data(), text.size()); }

// Records what the formatting passes and writes a marker into the I/O
// object on Flush, as a JSON storage would write its document.
class RecordingStorage : public oru::UncountedObjectImpl<oru::IStorage> {
 public:
  result_t CreateChild(const char*, IStorage**) override { return oru::eNotImplemented; }
  result_t RemoveChild(const char*) override { return oru::eNotImplemented; }
  result_t GetChild(uint32_t, IStorage**) override { return oru::eNotImplemented; }
  result_t OpenChild(const char*, IStorage**) override { return oru::eNotImplemented; }
  result_t GetName(char*, uint32_t*) override { return oru::eNotImplemented; }
  result_t GetChildCount(uint32_t*) override { return oru::eNotImplemented; }
  result_t GetValueCount(uint32_t*) override { return oru::eNotImplemented; }
  result_t GetValueByIndex(uint32_t, oru::variant_t*, uint32_t) override { return oru::eNotImplemented; }
  result_t GetValueName(uint32_t, char*, uint32_t*) override { return oru::eNotImplemented; }
  result_t SetValue(const char*, const oru::variant_t&, uint32_t) override { return oru::eNotImplemented; }
  result_t Reserved13() override { return oru::eNotImplemented; }
  result_t GetValue(const char*, oru::variant_t*, uint32_t) override { return oru::eNotImplemented; }
  // The write comes before the return of `flush_result`, so the text is filled even when the flush
  // is set to fail. `io` must have been set by `CreateJsonStorage` first.
  result_t Flush() override {
    ++flushes;
    uint32_t written = 0;
    io->Write("{}", 2, &written);
    return flush_result;
  }
  using oru::UncountedObjectImpl<oru::IStorage>::RefCount;

  oru::IIO* io = nullptr;
  int flushes = 0;
  result_t flush_result = 0;

 protected:
  // The object is a member of its factory and not a heap allocation of its own, so a release that
  // reaches zero must not delete it.
  void DeleteThis() override {}
};

class RecordingJsonFactory : public oru::UncountedObjectImpl<oru::IJsonStorageFactory2> {
 public:
  result_t CreateJsonStorage(oru::IIO* io, const oru::JsonStorageOptions* options, uint32_t mode,
                             oru::IStorage** out) override {
    // The block is copied, not its pointer kept, so the test can inspect it after the caller's
    // options are gone. It is recorded before the failure check, so a failing call leaves an entry
    // too.
    seen_options.push_back(*options);
    seen_mode = mode;
    if (result < 0) return result;
    storage.io = io;  // borrowed: used only before the formatting returns
    // The caller receives a reference of its own; without this, its release would take the count
    // below the 1 that `ExpectAllReleased` demands.
    storage.AddRef();
    *out = &storage;
    return 0;
  }
  result_t OpenJsonStorage2(oru::IIO*, bool, const oru::JsonStorageOptions*, bool, oru::IStorage**) override {
    return oru::eNotImplemented;
  }
  using oru::UncountedObjectImpl<oru::IJsonStorageFactory2>::RefCount;

  std::vector<oru::JsonStorageOptions> seen_options;
  uint32_t seen_mode = 0;
  result_t result = 0;
  RecordingStorage storage;

 protected:
  void DeleteThis() override {}
};

class RecordingSerializer : public oru::UncountedObjectImpl<oru::IStorageSerializer2> {
 public:
  result_t Serialize(const oru::anydescrptr_holder_t<>* value, oru::IStorage* storage, uint32_t mode,
                     oru::IObject** error) override {
    // The holder is taken apart at once, because only the call itself guarantees that `value` is
    // still there.
    seen_value = value->value();
    seen_descriptor = value->descriptor();
    seen_allocator = value->allocator();
    seen_storage = storage;
    seen_mode = mode;
    seen_error = error;
    return result;
  }
  result_t Deserialize(const oru::anydescrptr_holder_t<>*, oru::IStorage*, uint32_t, oru::IObject**) override {
    return oru::eNotImplemented;
  }
  using oru::UncountedObjectImpl<oru::IStorageSerializer2>::RefCount;

  const void* seen_value = nullptr;
  const oru::SerObjDescriptor* seen_descriptor = nullptr;
  // The fields that the test expects to become null or 0 start with other values (1 or 99), so a
  // pass proves that `Serialize` really stored them. The pointer made from 1 is only compared,
  // never dereferenced.
  oru::IAllocator* seen_allocator = reinterpret_cast<oru::IAllocator*>(1);
  oru::IStorage* seen_storage = nullptr;
  uint32_t seen_mode = 99;
  oru::IObject** seen_error = reinterpret_cast<oru::IObject**>(1);
  result_t result = 0;

 protected:
  void DeleteThis() override {}
};

class RecordingSerializerFactory : public oru::UncountedObjectImpl<oru::IStorageSerializerFactory> {
 public:
  result_t CreateStorageSerializer(uint32_t reserved, uint32_t version, oru::IStorageSerializer2** out) override {
    seen_reserved = reserved;
    seen_version = version;
    if (result < 0) return result;
    serializer.AddRef();
    *out = &serializer;
    return 0;
  }
  using oru::UncountedObjectImpl<oru::IStorageSerializerFactory>::RefCount;

  // Starts at 99 for the same reason: an expected 0 can't be mistaken for an unset field.
  uint32_t seen_reserved = 99;
  uint32_t seen_version = 99;
  result_t result = 0;
  RecordingSerializer serializer;

 protected:
  void DeleteThis() override {}
};

class FormattingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locator.Provide(oru::IJsonStorageFactory2::iid, &json);
    locator.Provide(oru::IStorageSerializerFactory::iid, &serializers);
  }
  // The remaining 1 is the reference each object starts with as a member of its owner.
  // Registration in the locator adds none to it, so anything above 1 was left behind by the
  // formatting.
  void ExpectAllReleased() {
    EXPECT_EQ(json.RefCount(), 1u);
    EXPECT_EQ(json.storage.RefCount(), 1u);
    EXPECT_EQ(serializers.RefCount(), 1u);
    EXPECT_EQ(serializers.serializer.RefCount(), 1u);
    EXPECT_EQ(locator.RefCount(), 1u);
  }

  oru::test::FakeServiceLocator locator;
  RecordingJsonFactory json;
  RecordingSerializerFactory serializers;
  Point point{7, oru::string8_t("p")};
};

TEST_F(FormattingTest, TheFlagReachesTheOptionsBlockUnchanged) {
  for (const uint8_t flag : {uint8_t{0}, uint8_t{1}}) {
    // The cast makes the trace print a number; a `uint8_t` would be streamed as a character.
    SCOPED_TRACE(static_cast<int>(flag));
    // The factory outlives each pass and appends to this list, so without clearing it the second
    // pass would find two entries.
    json.seen_options.clear();
    // Text already present must be replaced: appending would give "stale text{}" instead of "{}".
    oru::string8_t out("stale text");
    // Compared again after the call, to show that no counted object made by the formatting is
    // still alive.
    const int32_t objects = oru::GetModuleObjectCount();
    FormatObject(&locator, out, &point, oru::SerObjDescriptorImpl<Point>::GetDescriptor(), flag);
    ASSERT_EQ(json.seen_options.size(), 1u);
    EXPECT_EQ(json.seen_options[0].word0, 0xFFFFFFFFu);
    EXPECT_EQ(json.seen_options[0].word1, 0xFFFFFFFFu);
    EXPECT_EQ(json.seen_options[0].flag, flag);
    EXPECT_EQ(json.seen_options[0].reserved, 0u);
    EXPECT_EQ(json.seen_mode, 1u);
    // The text starts empty and holds what the storage flushed.
    EXPECT_EQ(Text(out), "{}");
    EXPECT_EQ(oru::GetModuleObjectCount(), objects);
    ExpectAllReleased();
  }
}

TEST_F(FormattingTest, TheSerializerGetsAReferenceToTheValueAndTheStorageIsFlushed) {
  oru::string8_t out;
  FormatObject(&locator, out, &point, oru::SerObjDescriptorImpl<Point>::GetDescriptor(), 0);
  EXPECT_EQ(serializers.seen_reserved, 0u);
  EXPECT_EQ(serializers.seen_version, 1u);
  const RecordingSerializer& s = serializers.serializer;
  // Compares addresses: the serializer has to see the caller's own object, not a copy.
  EXPECT_EQ(s.seen_value, &point);
  EXPECT_EQ(s.seen_descriptor, oru::SerObjDescriptorImpl<Point>::GetDescriptor());
  EXPECT_EQ(s.seen_allocator, nullptr);
  EXPECT_EQ(s.seen_storage, &json.storage);
  EXPECT_EQ(s.seen_mode, 0u);
  EXPECT_EQ(s.seen_error, nullptr);
  EXPECT_EQ(json.storage.flushes, 1);
  EXPECT_EQ(point.x, 7u);  // the caller's value is untouched

  // A failing flush is not reported.
  json.storage.flush_result = static_cast<result_t>(0x8000004B);
  EXPECT_NO_THROW(FormatObject(&locator, out, point));
  ExpectAllReleased();
}

TEST_F(FormattingTest, FailuresThrowWithTheirLinesAndCodes) {
  struct Case {
    const char* what;
    // Points at the `result` field of one fake, so a single loop can make any of the three steps
    // fail.
    result_t* inject;
    uint32_t line;
  };
  const Case cases[] = {
      {"json storage", &json.result, 36},
      {"serializer factory", &serializers.result, 15},
      {"serialization", &serializers.serializer.result, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the failure of the previous pass, so that only the step under test fails. The
    // injected code is negative as a `result_t`, which is what the fakes' `result < 0` checks look
    // for.
    json.result = serializers.result = serializers.serializer.result = 0;
    *c.inject = static_cast<result_t>(0x8000004B);
    // The counter belongs to the fixture and runs on across passes, so the check compares with its
    // value before the call.
    const int flushes = json.storage.flushes;
    oru::string8_t out;
    try {
      FormatObject(&locator, out, point);
      // Without this, a call that doesn't throw would skip the handler and its checks, and the
      // pass would go unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_STREQ(e.file(), kFormattingSource);
      EXPECT_EQ(e.result(), static_cast<result_t>(0x8000004B));
    }
    EXPECT_EQ(json.storage.flushes, flushes);  // nothing flushed after a failure
    EXPECT_EQ(Text(out), "");
    // A failing serialization is the strictest case: storage and serializer have both been handed
    // out by then and must be released while the exception unwinds.
    ExpectAllReleased();
  }
}

TEST_F(FormattingTest, MissingHostServicesThrowGetInterfaceExceptionForTheirIds) {
  struct Case {
    oru::iid_t missing;
    // False for the missing JSON factory, because the formatting throws there before it asks for
    // the serializer factory.
    bool serializer_asked;
  };
  for (const Case c : {Case{oru::IStorageSerializerFactory::iid, true}, Case{oru::IJsonStorageFactory2::iid, false}}) {
    SCOPED_TRACE(c.missing);
    oru::test::FakeServiceLocator partial;
    // Returned for an id that wasn't provided; the exception must carry this same code.
    partial.SetMissingResult(static_cast<result_t>(0x80000043));
    if (c.missing != oru::IJsonStorageFactory2::iid) partial.Provide(oru::IJsonStorageFactory2::iid, &json);
    if (c.missing != oru::IStorageSerializerFactory::iid) {
      partial.Provide(oru::IStorageSerializerFactory::iid, &serializers);
    }
    oru::string8_t out;
    try {
      FormatObject(&partial, out, point);
      ADD_FAILURE() << "no exception";
    } catch (const oru::GetInterfaceException& e) {
      EXPECT_EQ(e.iid(), c.missing);
      EXPECT_EQ(e.result(), static_cast<result_t>(0x80000043));
    }
    bool asked = false;
    // Looks through the whole request log, since the test cares whether the serializer factory was
    // requested and not at which position.
    for (const auto& request : partial.Requests()) {
      EXPECT_EQ(request.clsid, 0u);
      asked = asked || request.iid == oru::IStorageSerializerFactory::iid;
    }
    EXPECT_EQ(asked, c.serializer_asked);
    EXPECT_EQ(json.RefCount(), 1u);
    EXPECT_EQ(json.storage.RefCount(), 1u);
  }
}

TEST_F(FormattingTest, TheHostServicesWriteTheStructureAsJson) {
  auto provider = oru_host::MetaInfoProvider::Create();
  auto host_json = oru_host::JsonStorageFactory::Create();
  auto host_serializers = oru_host::StorageSerializerFactory::Create(provider.get());
  // Declared after the services whose raw pointers it is given, so it is destroyed before them.
  oru::test::FakeServiceLocator host;
  host.Provide(oru::IJsonStorageFactory2::iid, host_json.get());
  host.Provide(oru::IStorageSerializerFactory::iid, host_serializers.get());
  oru::string8_t out;
  EXPECT_EQ(&FormatObject(&host, out, point, 1), &out);
  EXPECT_EQ(Text(out), "{\"x\":7,\"name\":\"p\"}");
}

}  // namespace
}  // namespace platform::helpers
