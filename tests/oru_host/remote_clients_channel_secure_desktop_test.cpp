// The sessions registry as a root of the socket channel, and a host's
// session object called back over the host's connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/identity_fixture.h"
#include "oru_host/ui_transport/remote_clients_channel.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "security/public/secure_desktop.h"

namespace oru_host {
namespace {

namespace fs = std::filesystem;
using halcor_common::ISecureDesktopSession;
using halcor_common::ISecureDesktopSessionRegistry;
using halcor_common::PasswordAnswer;

// Lets codes with the top bit set be written as plain hexadecimal.
constexpr oru::result_t R(uint32_t code) { return static_cast<oru::result_t>(code); }

// An answer record other than the login record.
struct OtherAnswer {
  oru::string16_t text;
};
// Links the type to its id and descriptor. The function declared after it is never run for its
// value: its return type leads generic code from OtherAnswer to these traits.
struct OtherAnswer_SerObjTraits {
  static constexpr oru::types::serid_t eIID = 0x7E57A116;
  static const oru::SerObjDescriptor* const descriptor;
};
constexpr OtherAnswer_SerObjTraits OruSerObjTraitsOf(const OtherAnswer*) noexcept { return {}; }
// Just the end marker, so the text field is not described. That is enough here, because the record
// is meant to be turned away for what it is, not for its contents.
constinit const oru::SerFieldDescriptor kOtherAnswerFields[] = {oru::SerEndField()};
// The id repeats eIID and the two must stay equal. Being constinit, the descriptor is ready before
// any dynamic initialisation could ask for it.
constinit const oru::SerObjDescriptor kOtherAnswerDescriptor{0x7E57A116, "OtherAnswer",
                                                             static_cast<uint32_t>(sizeof(OtherAnswer)),
                                                             kOtherAnswerFields,
                                                             &oru::SerObjDescriptorImpl<OtherAnswer>::kOperations};
const oru::SerObjDescriptor* const OtherAnswer_SerObjTraits::descriptor = &kOtherAnswerDescriptor;

// The service's registry: keeps what registers.
class RegistryDouble final : public oru::UncountedObjectImpl<ISecureDesktopSessionRegistry> {
 public:
  oru::result_t RegisterSession(ISecureDesktopSession* session) override {
    std::lock_guard lock(mutex);
    // Keeps a reference beyond the call, so the test can use the host's session after the
    // registration has returned.
    registered = oru::objptr_t<ISecureDesktopSession>::share(session);
    calls.push_back("Register");
    return 0;
  }
  oru::result_t Ping() override {
    std::lock_guard lock(mutex);
    calls.push_back("Ping");
    return 0;
  }
  oru::result_t UnregisterSession() override {
    std::lock_guard lock(mutex);
    calls.push_back("Unregister");
    // Answers 1 rather than 0, so the test can tell the registry's own result from a plain success
    // filled in on the way.
    return 1;
  }
  std::mutex mutex;
  std::vector<std::string> calls;
  oru::objptr_t<ISecureDesktopSession> registered;

 protected:
  void DeleteThis() override {}
};

// Selects what the password request puts in the holder; None leaves it empty.
enum class Answer { None, Login, Other };

// The host's session: answers as told, records what it was asked.
class HostSessionDouble final : public oru::UncountedObjectImpl<ISecureDesktopSession> {
 public:
  oru::result_t RequestSecureDesktop(int32_t reason, bool option, const char16_t* info, uint32_t* verdict,
                                     int64_t* ttl) override {
    // Writes the arguments as text, such as "plain 16 true x". A null info becomes "(null)", which
    // keeps it distinct from an empty string. Characters are narrowed one by one, so the tests
    // pass ASCII.
    Note("plain " + std::to_string(reason) + (option ? " true " : " false ") +
         (info != nullptr ? std::string(info, info + std::char_traits<char16_t>::length(info)) : "(null)"));
    *verdict = 1;
    *ttl = 3000000000;
    return 0;
  }
  oru::result_t RequestSecureDesktopWithPassword(int32_t reason, bool, const char16_t*,
                                                 oru::anydescrptr_holder_t<>* answer, uint32_t* verdict,
                                                 int64_t* ttl) override {
    Note("password " + std::to_string(reason));
    if (answer_kind == Answer::Login) {
      PasswordAnswer login;
      login.login = u"alice";
      login.password = u"secret";
      // Clones the record into the holder, since the local one ends with this block. The allocator
      // is a member so that it outlives the copy.
      answer->clone_from(login, &allocator);
    } else if (answer_kind == Answer::Other) {
      OtherAnswer other;
      other.text = u"text";
      answer->clone_from(other, &allocator);
    }
    *verdict = 1;
    *ttl = 6000;
    return 0;
  }
  oru::result_t CancelSecureDesktop() override {
    Note("cancel");
    return 0;
  }

  Answer answer_kind = Answer::None;
  oru::test::CountingAllocator allocator;
  std::mutex mutex;
  std::vector<std::string> asked;

 protected:
  void DeleteThis() override {}

 private:
  // Takes the lock itself, so callers must not hold it.
  void Note(std::string text) {
    std::lock_guard lock(mutex);
    asked.push_back(std::move(text));
  }
};

class SecureDesktopChannelTest : public win32::test::IdentityFixture {
 protected:
  // The locator is filled but not given to the server, so each test decides when the registry
  // becomes available.
  SecureDesktopChannelTest() {
    char folder[] = "/tmp/ztr-sdc-XXXXXX";
    EXPECT_NE(::mkdtemp(folder), nullptr);
    m_folder = folder;
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(ISecureDesktopSessionRegistry::iid, &registry);
    EXPECT_TRUE(server.Listen(Socket()));
  }
  ~SecureDesktopChannelTest() override {
    // The registry's reference belongs to the channel's side of the session, so it is dropped
    // before the server stops.
    registry.registered.reset();
    server.Stop();
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }
  std::string Socket() const { return m_folder + "/ui.sock"; }

  oru::test::CountingAllocator allocator;
  oru::test::FakeServiceLocator locator;
  RegistryDouble registry;
  HostSessionDouble host;
  // Declared after the doubles and the locator, and therefore destroyed before them.
  RemoteClientsServer server;

 private:
  std::string m_folder;
};

// One connection is used before and after the locator is set, which shows that the root is looked
// up at the call and not when connecting.
TEST_F(SecureDesktopChannelTest, TheRegistryIsARootOnlyOnceTheServiceOffersIt) {
  const auto connection = RemoteClientsConnection::Connect(Socket());
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->RegisterSecureDesktopSession(&host), R(0x80000043)) << "no locator yet";
  server.SetServiceLocator(&locator);
  EXPECT_EQ(connection->RegisterSecureDesktopSession(&host), 0);
  EXPECT_EQ(connection->PingSecureDesktop(), 0);
  EXPECT_EQ(connection->UnregisterSecureDesktopSession(), 1);
  // The registry's slots are 3 to 5, so 6 is the first one past the end.
  EXPECT_EQ(connection->CallRoot(ISecureDesktopSessionRegistry::iid, 6), R(0x80000046)) << "no such slot";
  // Three entries for five calls: neither the registration before the locator nor slot 6 reached
  // the registry.
  EXPECT_EQ(registry.calls, (std::vector<std::string>{"Register", "Ping", "Unregister"}));
  connection->Close();
}

TEST_F(SecureDesktopChannelTest, TheHostsSessionIsCalledBackOverItsConnection) {
  server.SetServiceLocator(&locator);
  auto connection = RemoteClientsConnection::Connect(Socket());
  ASSERT_NE(connection, nullptr);
  ASSERT_EQ(connection->RegisterSecureDesktopSession(&host), 0);
  // Borrowed; the reference in the registry keeps it alive until the fixture is torn down.
  ISecureDesktopSession* remote = registry.registered.get();
  ASSERT_NE(remote, nullptr);

  uint32_t verdict = 0;
  int64_t ttl = 0;
  EXPECT_EQ(remote->RequestSecureDesktop(16, true, u"x", &verdict, &ttl), 0);
  EXPECT_EQ(verdict, 1u);
  // Larger than 2147483647, so the value would not survive a trip through a signed 32-bit field.
  EXPECT_EQ(ttl, 3000000000);
  EXPECT_EQ(remote->RequestSecureDesktop(2, false, nullptr, &verdict, &ttl), 0);

  const struct {
    Answer kind;
    oru::result_t rc;
    bool login;
  } cases[] = {{Answer::None, 0, false}, {Answer::Login, 0, true}, {Answer::Other, R(0x80000046), false}};
  for (const auto& c : cases) {
    host.answer_kind = c.kind;
    oru::anydescrptr_holder_t<> answer;
    // 7 is a value the host does not give, so it shows whether the output was written.
    verdict = 7;
    ttl = 0;
    EXPECT_EQ(remote->RequestSecureDesktopWithPassword(2, false, nullptr, &answer, &verdict, &ttl), c.rc);
    EXPECT_EQ(verdict, c.rc == 0 ? 1u : 7u) << "a refused answer leaves the verdict alone";
    EXPECT_EQ(answer.value() != nullptr, c.login) << "only the login record crosses";
    if (c.login) {
      // Checked before the cast below, which is valid for this record type alone.
      ASSERT_EQ(answer.descriptor()->serid, halcor_common::kPasswordAnswerSerId);
      const auto& login = *static_cast<const PasswordAnswer*>(answer.value());
      EXPECT_EQ(std::u16string(login.login.data(), login.login.size()), u"alice");
      EXPECT_EQ(std::u16string(login.password.data(), login.password.size()), u"secret");
      EXPECT_EQ(ttl, 6000);
    }
  }
  EXPECT_EQ(remote->CancelSecureDesktop(), 0);
  // "password 2" appears three times, so the host was asked in the refused case too: it is the
  // answer that is turned away, not the request.
  EXPECT_EQ(host.asked, (std::vector<std::string>{"plain 16 true x", "plain 2 false (null)", "password 2", "password 2",
                                                  "password 2", "cancel"}));

  // Comes last because it ends the connection. The registry still holds the session, and a call on
  // it must then fail with 0x800706BA and leave the verdict at 7.
  connection->Close();
  connection.reset();
  verdict = 7;
  EXPECT_EQ(remote->RequestSecureDesktop(16, true, u"x", &verdict, &ttl), R(0x800706BA)) << "the host is gone";
  EXPECT_EQ(verdict, 7u);
}

}  // namespace
}  // namespace oru_host
