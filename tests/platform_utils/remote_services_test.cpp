#include "platform_utils/remote_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "doubles/fake_service_locator.h"
#include "doubles/fixture_files.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "fixtures/remote_fixture_hooks.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "win32/processes/library_loader.h"

namespace platform_utils {
namespace {

using oru::result_t;

constexpr result_t kFail = static_cast<result_t>(0x80004005);

class Connection final : public oru::UncountedObjectImpl<IRemoteConnection> {
 public:
  result_t Reserved3() override { return 0; }
  result_t Reserved4() override { return 0; }
  result_t Refresh() override {
    ++refreshes;
    return refresh_result;
  }
  int refreshes = 0;
  result_t refresh_result = 0;

 uint32_t Refs() const { return this->RefCount(); }

 protected:
  void DeleteThis() override {}
};

// A tracer with its own level and channel; the configurator can be left out.
template <class... Extra>
class ConfigurableTracer final : public oru::UncountedObjectImpl<oru::ITracer, Extra...> {
 public:
  result_t OpenBuffer(uint32_t, char**, uint32_t) override { return 1; }
  result_t Commit(char*, uint32_t) override { return 0; }
  result_t SetTracerChannel(oru::IObject* value) {
    channel = value;
    return 0;
  }
  result_t GetTracerChannel(oru::IObject** out) {
    if (channel != nullptr) channel->AddRef();
    *out = channel;
    return 0;
  }
  result_t SetTraceLevel(uint32_t value) {
    level = value;
    return set_level_result;
  }
  result_t GetTraceLevel(uint32_t* out) {
    *out = level;
    return 0;
  }
  oru::IObject* channel = nullptr;
  uint32_t level = 0;
  result_t set_level_result = 0;

 uint32_t Refs() const { return this->RefCount(); }

 protected:
  void DeleteThis() override {}
};
using PlainTracer = ConfigurableTracer<>;
using Tracer = ConfigurableTracer<ITracerConfigurator>;

class Channel final : public oru::UncountedObjectImpl<oru::IObject> {
 public:
  uint32_t Refs() const { return this->RefCount(); }

 protected:
  void DeleteThis() override {}
};

template <class... Extra>
class Loader final : public oru::UncountedObjectImpl<IRemoteOruLoader, Extra...> {
 public:
  result_t GetServiceLocator(oru::IServiceLocator** out) override {
    locator.AddRef();
    *out = &locator;
    return 0;
  }
  result_t Reserved3() { return 0; }
  result_t Reserved4() { return 0; }
  result_t Reserved5() { return 0; }
  result_t GetConnectionByPublishedObjectName(const char* name, IRemoteConnection** out) {
    names.emplace_back(name);
    if (connect_result < 0) return connect_result;
    connection.AddRef();
    *out = &connection;
    return 0;
  }
  oru::test::FakeServiceLocator locator;
  Connection connection;
  std::vector<std::string> names;
  result_t connect_result = 0;

 uint32_t Refs() const { return this->RefCount(); }

 protected:
  void DeleteThis() override {}
};
using LoaderWithConnections = Loader<IRemoteConnectionSource>;
using LoaderAlone = Loader<>;

// What the fixture libraries' exports see and answer in the running test.
struct Remote {
  IRemoteOruLoader* loader = nullptr;
  result_t loader_result = 0;
  std::vector<std::u16string> folders;
  std::vector<std::vector<uint8_t>> guids;
  std::vector<const void*> authorizations;
  struct Call {
    int32_t session;
    std::string name;
  };
  std::vector<Call> connections;
  IRemoteConnection* published = nullptr;
};
Remote* g_remote = nullptr;

result_t GetLoader(const void* folder, const uint8_t* guid, IRemoteOruLoader** out) {
  const auto& text = *static_cast<const oru::string16_t*>(folder);
  g_remote->folders.emplace_back(text.c_str(), text.size());
  g_remote->guids.emplace_back(guid, guid + 16);
  if (g_remote->loader_result < 0) return g_remote->loader_result;
  g_remote->loader->AddRef();
  *out = g_remote->loader;
  return 0;
}
result_t SetAuthorization(const void* data) {
  g_remote->authorizations.push_back(data);
  return 0;
}
result_t Connect(int32_t session, const char* name, IRemoteConnection** out) {
  g_remote->connections.push_back({session, name});
  if (g_remote->published == nullptr) return kFail;
  g_remote->published->AddRef();
  *out = g_remote->published;
  return 0;
}

class RemoteServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZTR_REQUIRE_FIXTURES();
    g_remote = &m_remote;
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_module_tracer);
    m_product_locator.Provide(oru::ITracer::iid, static_cast<oru::ITracer*>(&m_product_tracer));
    m_product_tracer.level = 600;
    m_product_tracer.channel = &m_channel;
  }
  void TearDown() override {
    for (win32::HMODULE module : m_hooked) win32::FreeLibrary(module);
    oru::detail::GetModuleTracerHolder().reset();
    g_remote = nullptr;
  }

  // Places the fixture as `name` in the folder, answering through Remote.
  void Place(const std::string& name) {
    const std::string path = m_folder.File(name);
    std::filesystem::copy_file(oru::test::FixturePath("remote_fixture.so"), path);
    ::chmod(path.c_str(), 0600);
    const win32::HMODULE module = win32::LoadLibraryW(oru::test::Widen(path).c_str());
    ASSERT_NE(module, nullptr);
    m_hooked.push_back(module);
    const oru::test::RemoteFixtureHooks hooks{GetLoader, SetAuthorization, Connect, nullptr};
    reinterpret_cast<oru::test::SetRemoteHooksFunc>(win32::GetLibraryProcAddress(module, "ZtrSetRemoteHooks"))(&hooks);
  }
  void PlaceBoth() {
    Place("remote_oru_belvok_loader.dll");
    Place("bvremote.dll");
  }
  oru::string16_t Folder() const { return oru::string16_t(m_folder.Wide().c_str()); }
  bool Traced(const std::string& part) const {
    const auto texts = m_module_tracer.Texts();
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
  }
  static std::string MessageOf(const oru::Exception& e) {
    std::string text;
    for (const char16_t c : e.GetMessageText()) text.push_back(static_cast<char>(c));
    return text;
  }

  oru::test::TempFolder m_folder;
  Remote m_remote;
  oru::test::MemoryTracer m_module_tracer;
  oru::test::FakeServiceLocator m_product_locator;
  Tracer m_product_tracer;
  Channel m_channel;
  std::vector<win32::HMODULE> m_hooked;
  int m_authorization = 0;
};

TEST(ProductGuidTest, ParsesTheBracedAndTheBareFormAloneAndRejectsEveryOtherForm) {
  const std::array<uint8_t, 16> expected{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                         0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  EXPECT_EQ(ParseProductGuid("{01234567-89ab-CDEF-1032-547698badcfe}"), expected);
  EXPECT_EQ(ParseProductGuid("01234567-89AB-cdef-1032-547698BADCFE"), expected);
  for (const char* invalid : {"0123456789ab-CDEF-1032-547698badcfe", "01234567-89ab-CDEF-1032-547698badcfe0",
                              "{01234567-89ab-CDEF-1032-547698badcfe}x", "{01234567-89ab-CDEF-1032-547698badcfe",
                              "01234567-89ab-CDEF-1032-547698badcfe}", "01234567-89ab-CDEF-1032-547698badcf",
                              "0123456g-89ab-CDEF-1032-547698badcfe", "", static_cast<const char*>(nullptr)}) {
    try {
      ParseProductGuid(invalid);
      ADD_FAILURE() << (invalid != nullptr ? invalid : "(null)");
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid GUID.");
    }
  }
}

TEST_F(RemoteServicesTest, ConnectsThroughTheLoaderAndAlignsTheRemoteTracer) {
  PlaceBoth();
  LoaderWithConnections loader;
  Tracer remote_tracer;
  loader.locator.Provide(oru::ITracer::iid, static_cast<oru::ITracer*>(&remote_tracer));
  m_remote.loader = &loader;
  {
    RemoteServices services(&m_product_locator, Folder(), &m_authorization, "{01234567-89ab-CDEF-1032-547698badcfe}");
    ASSERT_EQ(m_remote.folders.size(), 1u);
    EXPECT_EQ(m_remote.folders[0], m_folder.Wide());
    EXPECT_EQ(m_remote.guids[0][0], 0x01);
    EXPECT_EQ(m_remote.guids[0][15], 0xFE);
    EXPECT_EQ(m_remote.authorizations, std::vector<const void*>{&m_authorization});
    EXPECT_EQ(loader.names, std::vector<std::string>{"TaskManager"});
    EXPECT_EQ(remote_tracer.level, 600u);
    EXPECT_EQ(remote_tracer.channel, &m_channel);

    EXPECT_TRUE(services.RefreshConnection());
    EXPECT_EQ(loader.connection.refreshes, 1);
    loader.connection.refresh_result = kFail;
    EXPECT_FALSE(services.RefreshConnection());
    EXPECT_TRUE(Traced("Refresh connection failed, rc = 0x80004005"));
    EXPECT_TRUE(m_remote.connections.empty());
    EXPECT_EQ(services.GetLoaderServiceLocator().get(), &loader.locator);
  }
  // Everything taken from the remote side is given back.
  EXPECT_EQ(loader.Refs(), 1u);
  EXPECT_EQ(loader.connection.Refs(), 1u);
  EXPECT_EQ(m_channel.Refs(), 1u);
  EXPECT_EQ(remote_tracer.Refs(), 1u);
}

TEST_F(RemoteServicesTest, WithoutTheConnectionInterfaceTheFirstRefreshConnectsThroughTheRemoteLibrary) {
  PlaceBoth();
  LoaderAlone loader;
  m_remote.loader = &loader;
  Connection published;
  RemoteServices services(nullptr, Folder(), nullptr, nullptr);
  EXPECT_TRUE(m_remote.connections.empty());
  // No connection to be had: false, nothing traced.
  EXPECT_FALSE(services.RefreshConnection());
  EXPECT_TRUE(m_module_tracer.Texts().empty());
  m_remote.published = &published;
  EXPECT_TRUE(services.RefreshConnection());
  EXPECT_TRUE(services.RefreshConnection());
  ASSERT_EQ(m_remote.connections.size(), 2u);  // the failed one and the one that connected
  EXPECT_EQ(m_remote.connections[1].session, -1);
  EXPECT_EQ(m_remote.connections[1].name, "TaskManager");
  EXPECT_EQ(published.refreshes, 2);
  // The built-in GUID, in text order.
  ASSERT_EQ(m_remote.guids.size(), 1u);
  EXPECT_EQ(m_remote.guids[0][0], 0x9C);
  EXPECT_EQ(m_remote.guids[0][15], 0x40);
}

TEST_F(RemoteServicesTest, TracerAlignmentStopsAtTheFirstFailingStepWithItsTrace) {
  LoaderAlone loader;
  PlainTracer plain_remote;
  Tracer remote;
  PlainTracer plain_product;
  struct Case {
    const char* name;
    oru::IServiceLocator* product;
    oru::ITracer* remote_tracer;
    oru::ITracer* product_tracer;
    const char* trace;  // null: nothing traced
    uint32_t level;
  };
  const Case cases[] = {
      {"no product locator", nullptr, &remote, &m_product_tracer, nullptr, 0},
      {"no remote tracer", &m_product_locator, nullptr, &m_product_tracer,
       "oru::GetInterface(loaderSl, targetTracer.Ref())", 300},
      {"remote tracer unconfigurable", &m_product_locator, &plain_remote, &m_product_tracer,
       "Remote service does not support tracer configuration", 600},
      {"no product tracer", &m_product_locator, &remote, nullptr, "oru::GetInterface(productSl, productTracer.Ref())",
       300},
      {"product tracer unconfigurable", &m_product_locator, &remote, &plain_product,
       "oru::QueryInterface(productTracer, productTracerConfigurator.Ref())", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_module_tracer.ClearRecords();
    remote.level = 0;
    loader.locator.Provide(oru::ITracer::iid, c.remote_tracer);
    m_product_locator.Provide(oru::ITracer::iid, c.product_tracer);
    RemoteServices::SyncTracer(c.product, &loader.locator);
    EXPECT_EQ(remote.level, 0u);
    const auto lines = m_module_tracer.Lines();
    if (c.trace == nullptr) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.level);
    EXPECT_NE(lines[0].text.find(c.trace), std::string::npos) << lines[0].text;
  }
  // The last step's failure is traced after the channel was set.
  m_product_locator.Provide(oru::ITracer::iid, static_cast<oru::ITracer*>(&m_product_tracer));
  loader.locator.Provide(oru::ITracer::iid, static_cast<oru::ITracer*>(&remote));
  remote.set_level_result = kFail;
  m_module_tracer.ClearRecords();
  RemoteServices::SyncTracer(&m_product_locator, &loader.locator);
  EXPECT_EQ(remote.channel, &m_channel);
  EXPECT_TRUE(Traced("targetTracerConfigurator->SetTraceLevel(productTracerLevel)"));
  EXPECT_TRUE(Traced("ORU_SUCCEEDED(_result)"));
  EXPECT_TRUE(Traced("result = "));
  remote.channel = nullptr;
  EXPECT_EQ(m_channel.Refs(), 1u);
}

TEST_F(RemoteServicesTest, FailuresOfTheRemoteSideThrowWithTheirCodes) {
  LoaderWithConnections loader;
  m_remote.loader = &loader;
  auto construct = [&] { RemoteServices services(nullptr, Folder(), nullptr, nullptr); };
  // The remote library is missing.
  Place("remote_oru_belvok_loader.dll");
  try {
    construct();
    ADD_FAILURE();
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_NE(MessageOf(e).find("system result code: 126"), std::string::npos) << MessageOf(e);
  }
  Place("bvremote.dll");
  loader.connect_result = static_cast<result_t>(0x80000002);
  try {
    construct();
    ADD_FAILURE();
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), static_cast<result_t>(0x80000002));
  }
  m_remote.loader_result = static_cast<result_t>(0x80000003);
  try {
    construct();
    ADD_FAILURE();
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), static_cast<result_t>(0x80000003));
  }
  EXPECT_EQ(loader.Refs(), 1u);
}

TEST_F(RemoteServicesTest, LibrariesLoadOnlyFromAFolderNoOtherAccountCanChange) {
  PlaceBoth();
  LoaderWithConnections loader;
  m_remote.loader = &loader;
  struct Case {
    const char* name;
    oru::string16_t folder;
    mode_t mode;
  };
  const Case cases[] = {
      {"group-writable folder", Folder(), 0770},
      {"others-writable folder", Folder(), 0707},
      {"relative folder", oru::string16_t(u"remote"), 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod(m_folder.path().c_str(), c.mode);
    try {
      RemoteServices services(nullptr, c.folder, nullptr, nullptr);
      ADD_FAILURE();
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_NE(MessageOf(e).find("system result code: 5"), std::string::npos) << MessageOf(e);
    }
  }
  ::chmod(m_folder.path().c_str(), 0700);
  const std::string loader_file = m_folder.File("remote_oru_belvok_loader.dll");
  ::chmod(loader_file.c_str(), 0620);
  EXPECT_THROW(RemoteServices(nullptr, Folder(), nullptr, nullptr), oru::CheckResultFailedException);
  ::chmod(loader_file.c_str(), 0600);
  EXPECT_NO_THROW(RemoteServices(nullptr, Folder() + u"/", nullptr, nullptr));
  EXPECT_TRUE(m_remote.guids.size() == 1u);
}

}  // namespace
}  // namespace platform_utils
