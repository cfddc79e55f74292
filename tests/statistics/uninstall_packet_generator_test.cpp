#include "statistics/uninstall_packet_generator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "oru_host/storage/binary_serializer.h"
#include "oru_host/storage/structure_serializer.h"
#include "runtime/base64.h"
#include "runtime/exception.h"

namespace dnx {
namespace {

std::vector<uint8_t> DecodeBase64(const std::string& text) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(oru::DecodeBase64(text, &bytes)) << text;
  return bytes;
}

TEST(UninstallPacketPartsTest, ObscuringIsItsOwnInverse) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
  const std::vector<uint8_t> original = bytes;
  ObscurePacketBytes(bytes.data(), bytes.size());
  EXPECT_NE(bytes, original);
  ObscurePacketBytes(bytes.data(), bytes.size());
  EXPECT_EQ(bytes, original);
  uint8_t one = 0x33;
  ObscurePacketBytes(&one, 1);
  EXPECT_EQ(one, 0x33 ^ kPacketObscuringConstant);
}

TEST(UninstallPacketPartsTest, BundleTypesMapToProductTypeCodes) {
  const uint32_t expected[] = {2, 2, 1, 8, 22, 23, 65, 76, 81, 2, 2};
  for (uint32_t n = 0; n <= 9; ++n) EXPECT_EQ(ProductTypeCodeOf(n), expected[n]) << n;
  EXPECT_EQ(ProductTypeCodeOf(0xFFFFFFFF), 2u);
}

class UninstallPacketGeneratorTest : public ::testing::Test {
 protected:
  UninstallPacketGeneratorTest() {
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(IEnvironment::iid, &environment);
    locator.Provide(IMetaInfoProvider::iid, &meta);
    locator.Provide(IStructureSerializer::iid, serializer.get());
    environment.SetVariable(u"ProductVersion", u"21.3.10.391");
  }

  template <class T>
  T Read(const std::vector<uint8_t>& bytes) {
    T value;
    EXPECT_EQ(oru_host::binary_format::Read(bytes.data(), bytes.size(), &value,
                                            oru::SerObjDescriptorImpl<T>::GetDescriptor(), &meta, &allocator),
              0);
    return value;
  }
  static std::vector<uint8_t> Bytes(const ByteVector& v) { return {v.begin(), v.end()}; }

  oru::test::CountingAllocator allocator;
  oru::test::FakeEnvironment environment;
  oru::test::FakeMetaInfoProvider meta{
      &kInstallEventBaseDescriptor,     &kUninstallEventDescriptor,   &kStatisticsEnvelopeDescriptor,
      &kUserAdditionalDataDescriptor,   &kClientRequestDataDescriptor, &kInfrastructureRequestDescriptor,
      &kOsStatisticInfoDescriptor,      &kProductStatisticInfoDescriptor, &kModuleInfoParsedDescriptor,
      &kModuleVersionNumberDescriptor,  &kGuidWrapperDescriptor};
  oru::test::FakeServiceLocator locator;
  oru::objptr_t<oru_host::StructureSerializer> serializer = oru_host::StructureSerializer::Create(&locator);
};

TEST_F(UninstallPacketGeneratorTest, TheProductIdentity) {
  const struct {
    const char16_t* version;
    const char16_t* hotfix;
    uint16_t parts[4];
    uint16_t mark;
  } cases[] = {
      {u"21.3.10.391", u"B1", {21, 3, 10, 391}, 'b'},
      {u"300.1", u"", {300, 1, 0, 0}, 0},
      {u"", u"x", {0, 0, 0, 0}, 'x'},
  };
  for (const auto& c : cases) {
    environment.SetVariable(u"ProductVersion", c.version);
    const UninstallPacketGenerator generator(&locator, oru::string16_t(c.hotfix));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(generator.version()[i], c.parts[i]) << i;
    EXPECT_EQ(generator.hotfixMark(), c.mark);
    EXPECT_EQ(generator.productType(), 2u) << "no product type: 2";
  }
}

TEST_F(UninstallPacketGeneratorTest, AReaderUnwrapsTheStoredPacket) {
  environment.SetVariable(u"ProductVersion", u"21.3.300.391");
  UninstallPacketGenerator generator(&locator, oru::string16_t(u"B1"));
  UninstallEvent record;
  record.base.errorCode = 1603;
  record.base.errorCategory = 9;
  record.base.machineId = oru::string8_t("MACHINE");
  record.base.ppcsId = 77;
  const std::array<uint8_t, 16> pcid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string text = generator.Generate(record, pcid, 0x106);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos);

  const InfrastructureRequest request = Read<InfrastructureRequest>(DecodeBase64(text));
  EXPECT_EQ(request.machineId[0], 1);
  EXPECT_EQ(request.machineId[15], 16);
  EXPECT_EQ(request.productMajor, 21);
  EXPECT_EQ(request.productBuild, 300 & 0xFF);
  EXPECT_EQ(request.productRevision, 391);
  EXPECT_EQ(request.hotfixMark, 'b');
  EXPECT_EQ(request.productType, 2);
  EXPECT_EQ(request.requestKind, 10000u);
  ASSERT_EQ(request.clientRequests.size(), 1u);
  const ClientRequestData& client = request.clientRequests[0];
  EXPECT_EQ(client.requestId, 1u);
  EXPECT_EQ(client.clientProductInfo, 0xFFFF);
  EXPECT_EQ(client.requestFlags_, 0u);
  EXPECT_EQ(client.hasContext, 0);
  ASSERT_EQ(client.userAdditionalData.size(), 2u);
  EXPECT_EQ(client.userAdditionalData[0].dataKey, 0xBD8F6221u);
  EXPECT_EQ(client.userAdditionalData[1].dataKey, 0x0490077Bu);
  const ProductStatisticInfo product = Read<ProductStatisticInfo>(Bytes(client.userAdditionalData[1].data));
  EXPECT_EQ(product.bundleProductType.hasValue, 1);
  EXPECT_EQ(product.bundleProductType.value, 6);

  const StatisticsEnvelope envelope = Read<StatisticsEnvelope>(Bytes(client.data));
  EXPECT_EQ(envelope.statId_, 0x914BC16Au);
  EXPECT_EQ(envelope.flags_, 1u);
  EXPECT_EQ(envelope.rsaKeyId_, 0u);
  EXPECT_TRUE(envelope.aesKeyEncryptedWithRsa_.empty());
  std::vector<uint8_t> inner = Bytes(envelope.buffer_);
  ObscurePacketBytes(inner.data(), inner.size());
  const UninstallEvent read = Read<UninstallEvent>(inner);
  EXPECT_EQ(read.base.errorCode, 1603u);
  EXPECT_EQ(read.base.errorCategory, 9u);
  EXPECT_EQ(read.base.machineId.view(), "MACHINE");
  EXPECT_EQ(read.base.ppcsId, 77u);
}

TEST_F(UninstallPacketGeneratorTest, AFailingOsItemIsLeftOut) {
  meta.Remove(0xBD8F6221);
  UninstallPacketGenerator generator(&locator, oru::string16_t());
  const std::string text = generator.Generate(UninstallEvent{}, {}, 0);
  const InfrastructureRequest request = Read<InfrastructureRequest>(DecodeBase64(text));
  ASSERT_EQ(request.clientRequests.size(), 1u);
  ASSERT_EQ(request.clientRequests[0].userAdditionalData.size(), 1u);
  EXPECT_EQ(request.clientRequests[0].userAdditionalData[0].dataKey, 0x0490077Bu);
}

TEST_F(UninstallPacketGeneratorTest, AFailingLayerThrowsItsResult) {
  locator.Provide(IStructureSerializer::iid, nullptr);
  UninstallPacketGenerator generator(&locator, oru::string16_t());
  EXPECT_THROW(generator.Generate(UninstallEvent{}, {}, 0), oru::CheckResultFailedException);
}

}  // namespace
}  // namespace dnx
