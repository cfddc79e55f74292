/*
 * Checks how clients are obtained from the host's factory, plain or with a certificate check, and
 * how each failing step is reported. A fake locator hands out the allocator, tracer and factory of
 * the fixture, and the scripted client records what was set on it. The last test puts the host's
 * real factory in place of the scripted one.
 */
#include "platform_utils/http_client_factory.h"

#include <gtest/gtest.h>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/scripted_http_host.h"
#include "oru_host/network/http_client.h"
#include "platform_utils/raw_certificate_data.h"
#include "runtime/exception.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace HttpClientFactory {
namespace {

using platform_util::kHttpClientFactorySource;

class HttpClientFactoryTest : public ::testing::Test {
 protected:
  HttpClientFactoryTest() {
    locator_.Provide(oru::IAllocator::iid, &allocator_);
    locator_.Provide(oru::ITracer::iid, &tracer_);
    locator_.Provide(IHttpClientFactory::iid, &factory_);
  }

  // The line of the result check `make` throws, and its code.
  template <class F>
  std::pair<uint32_t, oru::result_t> Refusal(F make) {
    // Catches failed result checks only; an exception of another type passes through and fails the
    // test by itself. Without an exception it returns {0, 0}, which matches none of the expected
    // pairs.
    try {
      make();
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_STREQ(e.file(), kHttpClientFactorySource);
      return {e.line(), e.result()};
    }
    ADD_FAILURE() << "no exception";
    return {0, 0};
  }

  oru::test::CountingAllocator allocator_;
  oru::test::MemoryTracer tracer_;
  oru::test::FakeServiceLocator locator_;
  // The client holds a pointer to the controller and the factory one to the client, so these three
  // stay in this order.
  oru::test::ScriptedHttpController controller_;
  oru::test::ScriptedHttpClient client_{&controller_};
  oru::test::ScriptedHttpFactory factory_{&client_};
};

TEST_F(HttpClientFactoryTest, PlainClientsByKind) {
  const auto client = GetHttpClient(&locator_, 0x635AEB7D);
  EXPECT_EQ(client.get(), &client_);
  EXPECT_EQ(factory_.Kinds(), std::vector<uint32_t>{0x635AEB7D});
  EXPECT_FALSE(client_.CertificateCallback());
}

TEST_F(HttpClientFactoryTest, ARefusedKindIsAFailedResultCheckWithItsMessage) {
  factory_.SetResult(oru::eAccessDenied);
  try {
    (void)GetHttpClient(&locator_, 1);
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    // The exception carries the line of the check in the file named by kHttpClientFactorySource,
    // so moving that check means changing this number.
    EXPECT_EQ(e.line(), 163u);
    EXPECT_EQ(e.result(), oru::eAccessDenied);
    EXPECT_EQ(std::u16string(e.message().data(), e.message().size()), u"Failed to get http client");
  }
  // With no factory to be had the failure is of another type, one that names the interface asked
  // for.
  locator_.Provide(IHttpClientFactory::iid, nullptr);
  try {
    (void)GetHttpClient(&locator_, 1);
    ADD_FAILURE() << "no exception";
  } catch (const oru::GetInterfaceException& e) {
    EXPECT_EQ(e.iid(), IHttpClientFactory::iid);
  }
}

TEST_F(HttpClientFactoryTest, CheckingClientsGetTheCallbackAndTheOption) {
  const auto client = GetHttpClientWithCertificateCheck(&locator_, 0xFE08BD04, 2);
  EXPECT_EQ(client.get(), &client_);
  EXPECT_TRUE(client_.CertificateCallback());
  EXPECT_EQ(client_.Options(), std::vector<uint32_t>{2});
}

TEST_F(HttpClientFactoryTest, AFailingOptionCallIsIgnoredButMissingInterfacesFail) {
  client_.SetOptionResult(oru::eAccessDenied);
  // The option's result is ignored, so a client is still returned. The failing result stays set
  // for the steps below.
  EXPECT_TRUE(GetHttpClientWithCertificateCheck(&locator_, 1, 2));

  client_.SetCallbackResult(oru::eAccessDenied);
  // The expected lines show the order of the steps: the callback holder is queried at 172, the
  // callback set at 173 and the option interface queried at 177.
  EXPECT_EQ(Refusal([&] { (void)GetHttpClientWithCertificateCheck(&locator_, 1, 2); }),
            std::make_pair(173u, oru::eAccessDenied));
  client_.SetCallbackResult(0);

  client_.Refuse(IHttpClientOption::iid);
  EXPECT_EQ(Refusal([&] { (void)GetHttpClientWithCertificateCheck(&locator_, 1, 2); }),
            std::make_pair(177u, oru::eNoInterface));
  // The one reference left is the fixture's own, so the failed call gave back what it had taken.
  EXPECT_EQ(client_.RefCount(), 1u);  // no client handed out

  // The option interface is still refused as well, but the holder is queried earlier and its
  // failure is the one reported.
  client_.Refuse(ICertificateCheckCallbackHolder::iid);
  EXPECT_EQ(Refusal([&] { (void)GetHttpClientWithCertificateCheck(&locator_, 1, 2); }),
            std::make_pair(172u, oru::eNoInterface));
  EXPECT_EQ(client_.RefCount(), 1u);
}

TEST_F(HttpClientFactoryTest, TheHostsClientKeepsTheCallbackAndRecordsTheOption) {
  const auto host = oru_host::HttpClientFactory::Create({}, &tracer_);
  locator_.Provide(IHttpClientFactory::iid, host.get());
  {
    const auto client = GetHttpClientWithCertificateCheck(&locator_, 0xFE08BD04, 2);
    // The cast holds because this client came from the host's own factory.
    auto* host_client = static_cast<oru_host::HostHttpClient*>(client.get());
    EXPECT_EQ(host_client->kind(), 0xFE08BD04u);
    EXPECT_EQ(host_client->option(), 2u);
    EXPECT_TRUE(host_client->HasCertificateCallback());
  }
  // Counted after the inner scope has released the client, and with it the callback the client
  // kept.
  EXPECT_EQ(allocator_.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace HttpClientFactory
