/*
 * Pins the default values and the serialized identity of the updater's factory configuration, then
 * sends a fully changed object through the host's binary format and back. Both tests work from the
 * type's SerObjDescriptor: Write, Read and CompareValues are all driven by it. Some fields are
 * also read directly, which does not depend on the descriptor.
 */
#include "updates/public/updater_facade_proxy_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "oru_host/storage/binary_serializer.h"
#include "oru_host/storage/meta_info_provider.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/serialize_helper.h"

namespace updates {
namespace {

// Gives gtest a standard string to compare and print. The copy goes through c_str() and so ends at
// the first null character.
std::u16string Text(const oru::string16_t& s) { return std::u16string(s.c_str()); }

TEST(UpdaterFacadeProxyFactoryConfigTest, DefaultsAreTheUpdatersOwn) {
  const UpdaterFacadeProxyFactoryConfig c;
  // Stops the test if the count differs, because element 0 is read next. A new configuration
  // already holds one source, which the round trip below relies on when it fills sources[0]
  // without adding it.
  ASSERT_EQ(c.sources.size(), 1u);
  EXPECT_EQ(c.sources[0].kind, kUpdateSourceHttp);
  EXPECT_EQ(Text(c.sources[0].first), u"");
  EXPECT_EQ(Text(c.sources[0].second), u"");
  EXPECT_EQ(c.sources[0].value, 0u);
  EXPECT_EQ(c.value, 0u);
  EXPECT_EQ(c.mode, 0u);
  EXPECT_EQ(Text(c.baseFolder), u"%BaseFolder%");
  EXPECT_EQ(Text(c.dataFolder), u"%DataFolder%");
  EXPECT_EQ(Text(c.tempFolder), u"%DataFolder%/temp/");
  EXPECT_EQ(Text(c.updaterTempFolder), u"");
  EXPECT_EQ(Text(c.text), u"");
  EXPECT_EQ(Text(c.updateRoot), u"index/u1313g.xml");
  EXPECT_EQ(Text(c.updateConfig), u"updates/upd/updcfg2.xml");
  EXPECT_EQ(Text(c.text2), u"");
  EXPECT_EQ(c.value2, 0u);
  EXPECT_EQ(Text(c.region), u"");
  EXPECT_EQ(c.flag1, 1u);
  EXPECT_EQ(c.flag2, 1u);
  EXPECT_EQ(Text(c.text3), u"");
  EXPECT_EQ(c.signature, 0u);

  const oru::SerObjDescriptor* d = oru::SerObjTraits<UpdaterFacadeProxyFactoryConfig>::descriptor;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->serid, 0xEA00A27Fu);
  EXPECT_EQ(std::string(d->name), "UpdaterFacadeProxyFactoryConfig");
  EXPECT_EQ(std::u16string(kUpdaterFacadeProxyFactoryName), u"UpdaterFacadeProxyFactory");
}

TEST(UpdaterFacadeProxyFactoryConfigTest, EveryFieldRoundTripsThroughTheHostsSerializer) {
  UpdaterFacadeProxyFactoryConfig original;
  // The values set here differ from the defaults, so a field that is lost on the way comes back as
  // its default and is noticed. For example flag1 goes from 1 to 0 and sources[0].value from 0 to
  // 9.
  original.sources[0].kind = kUpdateSourceHttps;
  original.sources[0].first = u"https://upd.test/";
  original.sources[0].second = u"second";
  original.sources[0].value = 9;
  UpdateSource another;
  another.first = u"http://upd.test/";
  original.sources.push_back(another);
  original.value = 11;
  original.mode = 7;
  original.baseFolder = u"/var/bases";
  original.dataFolder = u"/var/data";
  original.tempFolder = u"/tmp/";
  original.updaterTempFolder = u"/var/data/Updater";
  original.text = u"five";
  original.updateRoot = u"index/root.xml";
  original.updateConfig = u"updates/cfg.xml";
  original.text2 = u"six";
  original.value2 = 12;
  original.region = u"de";
  original.flag1 = 0;
  original.flag2 = 2;
  original.text3 = u"seven";
  original.signature = 2;

  oru::objptr_t<oru_host::MetaInfoProvider> provider = oru_host::MetaInfoProvider::Create();
  const oru::SerObjDescriptor* d = oru::SerObjTraits<UpdaterFacadeProxyFactoryConfig>::descriptor;
  std::vector<uint8_t> bytes;
  ASSERT_EQ(oru_host::binary_format::Write(&original, d, provider.get(), &bytes), oru::sOk);

  // Declared before the object that Read fills with its help, so it is destroyed after it.
  oru::test::CountingAllocator allocator;
  UpdaterFacadeProxyFactoryConfig back;
  ASSERT_EQ(oru_host::binary_format::Read(bytes.data(), bytes.size(), &back, d, provider.get(), &allocator),
            oru::sOk);
  EXPECT_EQ(oru::CompareValues(&original, &back, d, d, provider.get()), 0);
  // The target began with one default source. Two elements mean that reading replaced the list;
  // appending would have given three.
  ASSERT_EQ(back.sources.size(), 2u);
  EXPECT_EQ(back.sources[0].kind, kUpdateSourceHttps);
  EXPECT_EQ(Text(back.sources[0].first), u"https://upd.test/");
  EXPECT_EQ(back.sources[0].value, 9u);
  EXPECT_EQ(Text(back.sources[1].first), u"http://upd.test/");
  EXPECT_EQ(back.mode, 7u);
  EXPECT_EQ(Text(back.region), u"de");
  // A flag of 2 must survive as 2, not be reduced to 0 or 1.
  EXPECT_EQ(back.flag2, 2u);
  EXPECT_EQ(back.signature, 2u);

  // A changed field is seen by the comparison.
  back.region = u"fr";
  EXPECT_NE(oru::CompareValues(&original, &back, d, d, provider.get()), 0);
}

}  // namespace
}  // namespace updates
