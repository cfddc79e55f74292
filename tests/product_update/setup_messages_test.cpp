#include "product_update/setup_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "product_update/named_pipe_server.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"

namespace bl::product_update {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes U32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string ErrorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

template <class M>
M Decode(const Bytes& body) {
  MessageReader reader(body);
  M message;
  message.Deserialize(reader);
  return message;
}

// Every class of the family: filled with values other than its defaults,
// serialized, decoded into a fresh object and serialized again.
struct RoundTrip {
  uint32_t id;
  std::function<std::unique_ptr<SetupMessage>()> filled;
  std::function<std::unique_ptr<SetupMessage>()> fresh;
};

template <class M>
RoundTrip Case(std::function<void(M&)> fill) {
  return RoundTrip{M::kId,
                   [fill] {
                     auto m = std::make_unique<M>();
                     fill(*m);
                     return std::unique_ptr<SetupMessage>(std::move(m));
                   },
                   [] { return std::unique_ptr<SetupMessage>(std::make_unique<M>()); }};
}

TEST(SetupMessagesTest, EveryClassRoundTripsItsFields) {
  const std::vector<RoundTrip> cases = {
      Case<DownloadDistrItem>([](auto& m) { m.item = 3; }),
      Case<ItemDownloaded>([](auto& m) { m.result = 6; }),
      Case<VersionInfo>([](auto& m) {
        m.agreement = "licence";
        m.cloudNetworkStatement = "cloud";
        m.distrSize = 123456;
        m.flag = false;
      }),
      Case<SetProxyParams>([](auto& m) {
        m.userName = u"user";
        m.password = u"p\u00e4ss";
      }),
      Case<SetOtherParams>([](auto& m) {
        m.localization = u"de-DE";
        m.flag = false;
        m.isBeta = true;
      }),
      Case<AgreementFile>([](auto& m) {
        m.localization = u"en";
        m.path = u"C:\\a.txt";
        m.kind = 2;
      }),
      Case<SetInstallParams>([](auto& m) {
        m.driversStartEvent = u"Global\\s";
        m.driversReadyEvent = u"Global\\r";
        m.flag1 = false;
        m.flag2 = false;
      }),
      Case<ProtectFolder>([](auto& m) {
        m.path = u"C:\\p";
        m.children = false;
        m.parent = false;
      }),
      Case<ProtectKey>([](auto& m) {
        m.key = u"Software\\K";
        m.hive = 1;
        m.recursive = false;
      }),
      Case<InstallationStarted>([](auto& m) { m.keep = false; }),
      Case<InstallationFinished>([](auto& m) { m.success = true; }),
      Case<InstallationLogs>([](auto& m) {
        m.primaryLog = u"a.log";
        m.secondaryLog = u"b.log";
      }),
      Case<MSIPipeParams>([](auto& m) {
        m.pipeName = u"abc";
        m.token = u"t0k";
      }),
      Case<ProtectFile>([](auto& m) { m.path = u"f"; }),
      Case<ProtectKeyValue>([](auto& m) {
        m.hive = 2;
        m.key = u"k";
        m.valueMask = u"v*";
        m.valueDataMask = u"d*";
      }),
      Case<ProtectExecutable>([](auto& m) {
        m.path = u"x.exe";
        m.protectionType = 2;
        m.invisibilityType = 3;
      }),
      Case<ProtectComponent>([](auto& m) { m.compId = 18; }),
      Case<ExcludeFile>([](auto& m) { m.path = u"e"; }),
      Case<ExcludeKey>([](auto& m) {
        m.key = u"k2";
        m.hive = 3;
        m.recursive = false;
      }),
      Case<ExcludeKeyValue>([](auto& m) {
        m.hive = 1;
        m.key = u"k3";
        m.valueMask = u"m";
        m.valueDataMask = u"n";
      }),
      Case<MSIAuthToken>([](auto& m) { m.token = u"secret-token"; }),
      Case<ProtectedResourceGroup>([](auto& m) {
        m.groupId = 7;
        m.action = 2;
      }),
  };
  ASSERT_EQ(cases.size(), 22u);
  for (const RoundTrip& c : cases) {
    const Bytes body = c.filled()->Serialize();
    EXPECT_EQ(MessageReader(body).PeekId(), c.id);
    MessageReader reader(body);
    auto decoded = c.fresh();
    decoded->Deserialize(reader);
    EXPECT_EQ(decoded->id(), c.id);
    EXPECT_EQ(decoded->Serialize(), body) << "id " << c.id;
    EXPECT_NE(c.fresh()->Serialize(), body) << "id " << c.id << " filled with its defaults";
    EXPECT_FALSE(SetupMessageName(c.id).empty());
  }
  EXPECT_EQ(SetupMessageName(24), "ProtectedResourceGroup");
  EXPECT_EQ(SetupMessageName(99), "");
}

TEST(SetupMessagesTest, SetOtherParamsHasTheDocumentedBytes) {
  SetOtherParams message;
  message.localization = u"en-US";
  message.isBeta = false;
  const Bytes expected = Join({U32(7), U32(5), {'e', 0, 'n', 0, '-', 0, 'U', 0, 'S', 0}, {1, 0}});
  EXPECT_EQ(message.Serialize(), expected);
  EXPECT_EQ(message.Serialize().size(), 20u);
}

TEST(SetupMessagesTest, ShortBodiesDecodeWithTheReceiverDefaults) {
  EXPECT_FALSE(Decode<InstallationFinished>(U32(13)).success);
  EXPECT_TRUE(Decode<InstallationStarted>(U32(12)).keep);
  const Bytes path = Join({U32(10), U32(1), {'p', 0}});
  const ProtectFolder only_path = Decode<ProtectFolder>(path);
  EXPECT_EQ(only_path.path, u"p");
  EXPECT_TRUE(only_path.children);
  EXPECT_TRUE(only_path.parent);
  const ProtectFolder one_flag = Decode<ProtectFolder>(Join({path, {0}}));
  EXPECT_FALSE(one_flag.children);
  EXPECT_TRUE(one_flag.parent);
  // A newer peer's extra bytes are ignored.
  EXPECT_EQ(Decode<ItemDownloaded>(Join({U32(4), U32(5), {9, 9, 9}})).result, 5u);
  const VersionInfo version = Decode<VersionInfo>(U32(5));
  EXPECT_TRUE(version.flag);
  EXPECT_EQ(version.distrSize, 0u);
}

TEST(SetupMessagesTest, MalformedBodiesAreRefusedWithTheirTexts) {
  struct Bad {
    const char* what;
    std::function<void()> call;
    const char* expected;
  };
  const std::vector<Bad> cases = {
      {"a text counting 5 with 6 bytes left",
       [] { Decode<ProtectFile>(Join({U32(16), U32(5), {1, 0, 2, 0, 3, 0}})); }, "no more data"},
      {"a u32 cut short", [] { Decode<ItemDownloaded>(Join({U32(4), {1, 2}})); }, "no more data"},
      {"a text8 counting past the end", [] { Decode<VersionInfo>(Join({U32(5), U32(0xFFFFFFFF)})); }, "no more data"},
      {"a body of 2 bytes", [] { MessageReader(Bytes{1, 0}).PeekId(); }, "message too small"},
      {"an empty body", [] { MessageReader(Bytes{}).PeekId(); }, "message too small"},
      {"ProtectKey decoding id 21", [] { Decode<ProtectKey>(ExcludeKey().Serialize()); }, "invalid IID"},
      {"a body without an id", [] { Decode<ProtectKey>(Bytes{}); }, "invalid IID"},
  };
  for (const Bad& c : cases) EXPECT_EQ(ErrorText(c.call), c.expected) << c.what;
}

TEST(SetupMessagesTest, EnumerationNamesServeTraces) {
  EXPECT_EQ(RegistryHiveName(1), "HKLM");
  EXPECT_EQ(RegistryHiveName(3), "AnyControlSet");
  EXPECT_EQ(RegistryHiveName(0), "Undefined");
  EXPECT_EQ(RegistryHiveName(9), "Undefined");
  EXPECT_EQ(GroupActionName(4), "Acknowledge");
  EXPECT_EQ(ProtectionTypeName(3), "AllowUIAccess");
  EXPECT_EQ(InvisibilityTypeName(4), "DumpWriter");
  EXPECT_EQ(ComponentIdName(4), "EarlyLaunchAntimalwareControl");
  EXPECT_EQ(ComponentIdName(18), "EnhancedSecurity");
}

class FramedChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Create(u"", nullptr);
    client = win32::CreateFileW(server.Name().c_str(), 0xC0000000, 0, nullptr, 3, 0, nullptr);
    ASSERT_NE(client, win32::INVALID_HANDLE_VALUE);
    server.Connect();
  }
  void TearDown() override {
    server.Close();
    win32::CloseHandle(client);
  }
  void ClientWrite(const Bytes& bytes) {
    win32::DWORD written = 0;
    ASSERT_TRUE(win32::WriteFile(client, bytes.data(), static_cast<win32::DWORD>(bytes.size()), &written, nullptr));
  }
  Bytes ClientRead(size_t size) {
    Bytes bytes(size);
    size_t done = 0;
    while (done < size) {
      win32::DWORD read = 0;
      if (!win32::ReadFile(client, bytes.data() + done, static_cast<win32::DWORD>(size - done), &read, nullptr)) break;
      done += read;
    }
    bytes.resize(done);
    return bytes;
  }

  NamedPipeServer server;
  win32::HANDLE client = nullptr;
};

TEST_F(FramedChannelTest, AFrameIsTheBodyLengthThenTheBody) {
  SetOtherParams message;
  message.localization = u"en-US";
  WriteMessage(server, message.Serialize());
  const Bytes frame = ClientRead(24);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), U32(20));
  EXPECT_EQ(Bytes(frame.begin() + 4, frame.end()), message.Serialize());

  InstallationLogs logs;
  logs.primaryLog = u"C:\\setup.log";
  const Bytes body = logs.Serialize();
  ClientWrite(Join({U32(static_cast<uint32_t>(body.size())), body}));
  MessageReader reader = ReadMessage(server);
  ASSERT_EQ(reader.PeekId(), InstallationLogs::kId);
  InstallationLogs received;
  received.Deserialize(reader);
  EXPECT_EQ(received.primaryLog, u"C:\\setup.log");

  ClientWrite(U32(0));
  EXPECT_EQ(ErrorText([&] { ReadMessage(server).PeekId(); }), "message too small");
}

TEST_F(FramedChannelTest, AFrameAnnouncingMoreThanSixteenMebibytesIsRefusedBeforeItsBody) {
  ClientWrite(U32(17u * 1024u * 1024u));
  EXPECT_EQ(ErrorText([&] { ReadMessage(server); }), "message too large");
  // The largest allowed length is still taken.
  ClientWrite(Join({U32(4), U32(13)}));
  EXPECT_EQ(ReadMessage(server).PeekId(), 13u);
}

}  // namespace
}  // namespace bl::product_update
