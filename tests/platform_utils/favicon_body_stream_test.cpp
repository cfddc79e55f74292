#include "platform_utils/favicon_body_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/memory_tracer.h"
#include "platform_utils/module_tracer_scope.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace favicon {
namespace {

TEST(FaviconBodyStreamTest, KeepsTheBodyUpToTenMebibytesAndDropsTheRest) {
  oru::objptr_t<FaviconBodyStream> stream(new FaviconBodyStream());
  EXPECT_GE(stream->bytes().capacity(), FaviconBodyStream::kReserved);
  const std::string chunk(1 << 20, 'b');
  uint32_t written = 0;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(stream->Write(chunk.data(), static_cast<uint32_t>(chunk.size()), &written), 0);
  EXPECT_FALSE(stream->limit_reached());
  // Exactly at the limit counts as reached.
  EXPECT_EQ(stream->Write(chunk.data(), static_cast<uint32_t>(chunk.size()), &written), 0);
  EXPECT_TRUE(stream->limit_reached());
  EXPECT_EQ(stream->bytes().size(), FaviconBodyStream::kLimit);
  EXPECT_EQ(stream->Write("more", 4, &written), 0);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(stream->bytes().size(), FaviconBodyStream::kLimit);
  // A rewind to nothing starts the body again.
  EXPECT_EQ(stream->Seek(oru::IIO::kBegin, 0, nullptr), 0);
  EXPECT_EQ(stream->SetSize(0), 0);
  EXPECT_FALSE(stream->limit_reached());
  EXPECT_EQ(stream->Write("ab", 2, &written), 0);
  EXPECT_EQ(std::string(stream->bytes().begin(), stream->bytes().end()), "ab");
}

TEST(FaviconBodyStreamTest, OnlyWritesARewindAndATruncationToNothingAreTaken) {
  oru::test::MemoryTracer tracer;
  oru::test::ScopedModuleTracer installed(&tracer);
  oru::objptr_t<FaviconBodyStream> stream(new FaviconBodyStream());
  uint64_t value = 0;
  uint32_t read = 0;
  char buffer[4];
  EXPECT_EQ(stream->Seek(oru::IIO::kBegin, 0, &value), oru::eNotImplemented);
  EXPECT_EQ(stream->Seek(oru::IIO::kEnd, 0, nullptr), oru::eNotImplemented);
  EXPECT_EQ(stream->Seek(oru::IIO::kBegin, 1, nullptr), oru::eNotImplemented);
  EXPECT_EQ(stream->SetSize(1), oru::eNotImplemented);
  EXPECT_EQ(stream->Read(buffer, 4, &read), oru::eNotImplemented);
  EXPECT_EQ(stream->Tell(&value), oru::eNotImplemented);
  EXPECT_EQ(stream->GetSize(&value), oru::eNotImplemented);
  EXPECT_EQ(stream->Flush(), 0);
  const auto lines = tracer.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].level, 300u);
  EXPECT_NE(lines[0].text.find("(oru::io_seek_method::Begin == seekMethod && !distance && !pos),(bool) failed: "
                               "result = false"),
            std::string::npos);
  EXPECT_NE(lines[3].text.find("(!size),(bool) failed: result = false"), std::string::npos);
}

}  // namespace
}  // namespace favicon
