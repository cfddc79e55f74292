/*
 * Checks that FileDownloader collects a program in a `.part` file, judges its signature, and gives
 * it the final name only when the maker signed it. The first fixture scripts the HTTP answers:
 * Download blocks on a second thread while the test thread plays the host, writing body bytes and
 * then reporting a status or an error. The second fixture runs the same downloader against a local
 * HTTPS server and a real signature verifier. The return value tells whether Download could work
 * at all, while the result parameter carries the outcome of the transfer.
 */
#include "product_update/file_downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/components/module_checker.h"
#include "doubles/certificate_checker_double.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "oru_host/framework/file_factory.h"
#include "doubles/http_host_fixture.h"
#include "doubles/http_test_server.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/maker_signing.h"
#include "doubles/memory_tracer.h"
#include "doubles/scripted_http_host.h"
#include "doubles/site_pki.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/module_information.h"
#include "oru_host/security/signature_verifier.h"
#include "product_update/public/module_information.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"

namespace bl::product_update {
namespace {

// 1515 bytes: 1500 times 'P' and a 15-byte ending. The signature double accepts only this exact
// content, so a truncated, doubled or mixed file counts as unsigned.
const std::string kProgram = std::string(1500, 'P') + "SIGNED-BY-MAKER";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A marker instead of an error lets the tables below describe an absent file and a file's
  // content with one string.
  if (!in) return "(missing)";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Answers the maker's record for a file holding exactly the program, and
// the chosen record for anything else.
class ModuleInfoDouble final : public oru::UncountedObjectImpl<IModuleInfoProvider> {
 public:
  // Created anew for each query and handed to the caller, so unlike the doubles around it this
  // object is counted.
  class Info final : public oru::ObjectImpl<IModuleInfo> {
   public:
    explicit Info(ModuleSignature signature) : m_signature(std::move(signature)) {}
    oru::result_t Reserved3() override { return oru::eNotImplemented; }
    oru::result_t GetSignature(ModuleSignature* signature) override {
      *signature = m_signature;
      return 0;
    }

   private:
    ModuleSignature m_signature;
  };

  oru::result_t GetModuleInfoByPath(const char16_t* path, IModuleInfo** info) override {
    // A negative answer plays a provider that fails, and leaves `info` untouched.
    if (answer < 0) return answer;
    ModuleSignature signature;
    // `flags` and `subject` reach the record only when the file holds exactly kProgram. Other
    // content gets a default-constructed signature without a signer.
    if (ReadFile(std::string(path, path + std::char_traits<char16_t>::length(path))) == kProgram) {
      signature.flags = flags;
      signature.signer = oru::string16_t(subject.c_str());
    }
    *info = new Info(signature);
    return 0;
  }

  oru::result_t answer = 0;
  uint32_t flags = ModuleSignature::kSigned | ModuleSignature::kTrustedRoot;
  std::u16string subject = u"CN=Code Signing, O=MorvaneLab, C=DE";

 protected:
  void DeleteThis() override {}
};

class ModuleCheckerDouble final : public oru::UncountedObjectImpl<IModuleChecker> {
 public:
  // Gives the same answer for every path: 0 accepts the module, a negative value refuses it.
  oru::result_t CheckModuleSign(const oru::string16_t&) override { return answer; }
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}
};

class FileDownloaderTest : public ::testing::Test {
 protected:
  FileDownloaderTest() : m_client(&m_controller), m_factory(&m_client) {
    m_host.Provide(oru::IAllocator::iid, &m_allocator);
    m_host.Provide(oru::ITracer::iid, &m_host_tracer);
    m_host.Provide(IHttpClientFactory::iid, &m_factory);
    m_host.Provide(IModuleInfoProvider::iid, &m_info);
    m_host.Provide(oru::IFileFactory::iid, m_files.get());
    m_loaded.root.SetHostLocator(&m_host);
    m_loaded.root.SetTraceOutput(1000, [this](uint32_t level, std::string_view line) {
      // Lines arrive from the thread that runs Download as well as from the test thread, so the
      // list is guarded. Each entry is the level, a blank and the text, as in "500 product
      // update...".
      std::lock_guard hold(m_root_lock);
      m_root_lines.push_back(std::to_string(level) + " " + std::string(line));
    });
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_tracer);
    m_path = m_folder.File("Setup") + "/setup.exe";
  }
  ~FileDownloaderTest() override { oru::detail::GetModuleTracerHolder().reset(); }

  std::u16string Wide(const std::string& text) const { return std::u16string(text.begin(), text.end()); }
  std::string Part() const { return m_path + ".part"; }
  void WritePart(const std::string& bytes) {
    ::mkdir(m_folder.File("Setup").c_str(), 0700);
    // The folder made above is open to its owner only, which matters because Download refuses a
    // folder that others can write to. If it exists already, the failed mkdir is of no
    // consequence.
    std::ofstream(Part(), std::ios::binary) << bytes;
  }
  // Spins without a time limit, so it may be used only where a request is sure to come.
  void AwaitRequests(size_t count) {
    while (m_client.Calls().size() < count) std::this_thread::yield();
  }

  // Runs one Download whose request the server answers with `status` and
  // `body`, or with a failure when `status` is 0.
  int32_t Run(uint16_t status, const std::string& body, oru::result_t* returned = nullptr) {
    // 99 is a value the tests never expect, so it would show that Download left the result
    // unwritten.
    int32_t result = 99;
    oru::result_t rc = 0;
    // The client keeps the calls of earlier runs, so the wait is for one more than there were.
    const size_t before = m_client.Calls().size();
    std::thread downloading([&] { rc = m_downloader.Download(u"https://downloads.test/setup.exe", Wide(m_path), &result); });
    AwaitRequests(before + 1);
    const auto call = m_client.Calls().back();
    // The body is written before the status is known. After a 404 the part file must still hold
    // its old 700 bytes without the error page, whereas a failed request keeps what came in, here
    // 703 bytes.
    if (!body.empty()) {
      uint32_t written = 0;
      call.data->Write(body.data(), static_cast<uint32_t>(body.size()), &written);
    }
    if (status == 0) {
      m_client.Callback()->OnError(u"https://downloads.test/setup.exe", static_cast<oru::result_t>(0x80000100));
    } else {
      HttpResponse response;
      response.statusCode = status;
      m_client.Callback()->OnResponse(u"https://downloads.test/setup.exe", &response, nullptr);
    }
    // `rc` and `result` are written by the other thread and may be read only after the join.
    downloading.join();
    if (returned != nullptr) *returned = rc;
    return result;
  }

  bool Traced(const std::string& part) const {
    for (const std::string& text : m_tracer.Texts()) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::string> RootLines() {
    std::lock_guard hold(m_root_lock);
    return m_root_lines;
  }

  // The lock and the list are declared before the root whose trace output uses them, so they
  // outlive it. The downloader comes last and is destroyed first, while its services still exist.
  std::mutex m_root_lock;
  std::vector<std::string> m_root_lines;
  oru::test::TempFolder m_folder;
  oru::test::LoadedBelvokRoot m_loaded;
  oru::test::FakeServiceLocator m_host;
  const oru::objptr_t<oru::IFileFactory> m_files = oru_host::CreateFileFactory();
  oru::test::CountingAllocator m_allocator;
  oru::test::MemoryTracer m_host_tracer{1000};
  oru::test::MemoryTracer m_tracer{1000};
  oru::test::ScriptedHttpController m_controller;
  oru::test::ScriptedHttpClient m_client;
  oru::test::ScriptedHttpFactory m_factory;
  ModuleInfoDouble m_info;
  std::string m_path;
  FileDownloader m_downloader{0};
};

TEST_F(FileDownloaderTest, AFreshDownloadAsksWithoutRangeAndAppearsOnlyOnceVerified) {
  EXPECT_EQ(Run(200, kProgram), FileDownloader::kDone);
  const auto call = m_client.Calls().back();
  // The whole header list is compared, so a stray Range header would fail the test.
  EXPECT_EQ(call.headers, (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-cache"}}));
  EXPECT_EQ(ReadFile(m_path), kProgram);
  EXPECT_EQ(ReadFile(Part()), "(missing)");
  const auto lines = RootLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "500 product update\tStart downloading https://downloads.test/setup.exe to " + m_path),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "500 product update\tStatus code: 200"), lines.end());
  // A complete signed program is not fetched again.
  int32_t result = 99;
  // Called directly and not through Run, which would wait for a request that must not come.
  EXPECT_EQ(m_downloader.Download(u"https://downloads.test/setup.exe", Wide(m_path), &result), 0);
  EXPECT_EQ(result, FileDownloader::kDone);
  EXPECT_EQ(m_client.Calls().size(), 1u);
}

TEST_F(FileDownloaderTest, APartialFileIsResumedWithARangeRequest) {
  WritePart(kProgram.substr(0, 1000));
  // The part holds 1000 bytes, so the request asks for "bytes=1000-" and the server sends the
  // remaining 515. Appended to the part they make the full 1515 bytes.
  EXPECT_EQ(Run(206, kProgram.substr(1000)), FileDownloader::kDone);
  EXPECT_EQ(m_client.Calls().back().headers,
            (std::vector<std::pair<std::string, std::string>>{{"Range", "bytes=1000-"}, {"Cache-Control", "no-cache"}}));
  EXPECT_EQ(ReadFile(m_path), kProgram);
}

TEST_F(FileDownloaderTest, TheStatusDecidesTheResultAndWhatIsKept) {
  struct Case {
    const char* what;
    std::string part;  // before the request
    uint16_t status;   // 0: the request fails
    std::string body;
    int32_t result;
    std::string part_after;
    std::string program;
  };
  const std::string half = kProgram.substr(0, 700);
  // In the row for 200 to a range request the server ignores the range and sends everything. The
  // 700 old bytes must be replaced, as appending would give 2215 bytes that no longer match the
  // program. The 416 rows show that a part with nothing left to fetch is still judged by its
  // signature.
  const std::vector<Case> cases = {
      {"416 with the whole signed program", kProgram, 416, "", FileDownloader::kDone, "(missing)", kProgram},
      {"416 with an unsigned file", "not the program", 416, "", FileDownloader::kBadSignature, "(missing)", "(missing)"},
      {"404", half, 404, "<html>gone</html>", FileDownloader::kNotFound, half, "(missing)"},
      {"500", half, 500, "<html>oops</html>", FileDownloader::kFailed, half, "(missing)"},
      {"a failed request", half, 0, "PPP", FileDownloader::kFailed, half + "PPP", "(missing)"},
      {"200 to a range request", half, 200, kProgram, FileDownloader::kDone, "(missing)", kProgram},
      {"a complete unsigned body", "", 200, "evil", FileDownloader::kBadSignature, "(missing)", "(missing)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(m_path.c_str());
    ::unlink(Part().c_str());
    // Both files of the previous case are gone by now. A finished program left in place would be
    // accepted without a request, and Run would wait for one in vain.
    if (!c.part.empty()) WritePart(c.part);
    oru::result_t returned = 1;
    EXPECT_EQ(Run(c.status, c.body, &returned), c.result);
    // Even a failed transfer returns 0; only `result` tells the cases apart.
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(ReadFile(Part()), c.part_after);
    EXPECT_EQ(ReadFile(m_path), c.program);
  }
}

TEST_F(FileDownloaderTest, StopCutsTheTransferAndKeepsLaterDownloadsFromStarting) {
  int32_t result = 99;
  std::thread downloading([&] { m_downloader.Download(u"https://downloads.test/setup.exe", Wide(m_path), &result); });
  AwaitRequests(1);
  // Runs on its own thread so that the test can go on to answer the cancelled request even if Stop
  // waits for the transfer to end.
  std::thread stopping([&] { m_downloader.Stop(); });
  // The host ends a cancelled request with an error.
  while (m_controller.Calls().empty()) std::this_thread::yield();
  EXPECT_EQ(m_controller.Calls().back(), "Cancel");
  m_client.Callback()->OnError(u"https://downloads.test/setup.exe", static_cast<oru::result_t>(0x80000100));
  stopping.join();
  downloading.join();
  // The same error without a Stop gives kFailed, so the stop takes precedence over the error it
  // caused.
  EXPECT_EQ(result, FileDownloader::kStopped);

  // Stopping is final for this downloader: the next call succeeds at once with kStopped and sends
  // no request.
  result = 99;
  EXPECT_EQ(m_downloader.Download(u"https://downloads.test/setup.exe", Wide(m_path), &result), 0);
  EXPECT_EQ(result, FileDownloader::kStopped);
  EXPECT_EQ(m_client.Calls().size(), 1u);
}

TEST_F(FileDownloaderTest, OnlyTheMakersOwnOrganisationOnATrustedChainIsAccepted) {
  // The content must be exactly the program, or the provider double would ignore the flags and
  // subject of each row.
  WritePart(kProgram);
  const std::u16string file = Wide(Part());
  struct Case {
    uint32_t flags;
    const char16_t* subject;
    bool accepted;
  };
  // The organisation must begin with the maker's name in the same letter case: a legal form after
  // it passes, a word before it does not. Either flag bit alone is refused even with the right
  // name.
  const std::vector<Case> cases = {
      {0xC, u"CN=Code Signing, O=MorvaneLab, C=DE", true},
      {0xC, u"CN=Code Signing, O=MorvaneLab GmbH, C=DE", true},
      {0xC, u"CN=Code Signing, O=Not MorvaneLab Ltd, C=DE", false},
      {0xC, u"CN=Code Signing, O=MORV4NE, C=DE", false},
      {0xC, u"CN=Code Signing, O=morvanelab, C=DE", false},
      {0x4, u"CN=Code Signing, O=MorvaneLab, C=DE", false},
      {0x8, u"CN=Code Signing, O=MorvaneLab, C=DE", false},
  };
  for (const Case& c : cases) {
    m_info.flags = c.flags;
    m_info.subject = c.subject;
    EXPECT_EQ(FileDownloader::IsMakerModule(file), c.accepted) << std::string(c.subject, c.subject + 40) << c.flags;
  }
  EXPECT_TRUE(Traced("VerifySignature - module have invalid signature: "));

  // Without an answer of the provider the module checker decides.
  ModuleCheckerDouble checker;
  // The provider is present but fails. With no checker registered yet, the answer must be a
  // refusal.
  m_info.answer = static_cast<oru::result_t>(0x8000006B);
  EXPECT_FALSE(FileDownloader::IsMakerModule(file));
  EXPECT_TRUE(Traced("IModuleChecker module is unavailable"));
  m_host.Provide(IModuleChecker::iid, &checker);
  EXPECT_TRUE(FileDownloader::IsMakerModule(file));
  EXPECT_TRUE(Traced("Module Signature Ok."));
  // A provider that is absent leads to the checker just as a failing one does, and the checker's
  // refusal stands.
  m_host.Provide(IModuleInfoProvider::iid, nullptr);
  checker.answer = static_cast<oru::result_t>(0x8000005A);
  EXPECT_FALSE(FileDownloader::IsMakerModule(file));
  EXPECT_TRUE(Traced("Check module sign failed."));
  // Neither: a fetched file is deleted.
  m_host.Provide(IModuleChecker::iid, nullptr);
  ::unlink(Part().c_str());
  EXPECT_EQ(Run(200, kProgram), FileDownloader::kBadSignature);
  EXPECT_EQ(ReadFile(Part()), "(missing)");
  EXPECT_EQ(ReadFile(m_path), "(missing)");
}

TEST_F(FileDownloaderTest, AFolderOfSomeoneElseIsRefused) {
  // Writable by everyone. The chmod after mkdir is needed because the umask takes bits away from
  // the mode given to mkdir.
  const std::string open = m_folder.File("Open");
  ::mkdir(open.c_str(), 0777);
  ::chmod(open.c_str(), 0777);
  int32_t result = 99;
  // Here the call itself fails, unlike a failed transfer, and the result is still set, to
  // kStopped. The refusal comes before any request is sent.
  EXPECT_LT(m_downloader.Download(u"https://downloads.test/setup.exe", Wide(open + "/setup.exe"), &result), 0);
  EXPECT_EQ(result, FileDownloader::kStopped);
  EXPECT_TRUE(m_client.Calls().empty());
}

TEST_F(FileDownloaderTest, WithoutTheHostsFileFactoryNothingIsFetched) {
  m_host.Provide(oru::IFileFactory::iid, nullptr);
  // Without the factory the call ends before a request is sent and before a part file appears.
  int32_t result = 99;
  EXPECT_LT(m_downloader.Download(u"https://downloads.test/setup.exe", Wide(m_path), &result), 0);
  EXPECT_EQ(result, FileDownloader::kStopped);
  EXPECT_TRUE(m_client.Calls().empty());
  EXPECT_FALSE(std::filesystem::exists(Part()));
}

// The host's own client against a local HTTPS server, and the host's module
// information over a verifier that pins the test signing root.
class FileDownloaderLocalHostTest : public ::testing::Test {
 protected:
  FileDownloaderLocalHostTest()
      : m_tls(oru::test::HttpTestServer::Tls{oru::test::GetSitePki().ServedChain(), oru::test::GetSitePki().leaf.key}) {
    oru_host::HttpClientSettings settings;
    // Connections for the test host name on port 443 go to the local server, so the test uses an
    // ordinary https address without leaving the machine.
    settings.connect_to = {m_tls.ConnectTo("downloads.test", 443)};
    m_host.LocalHost(settings);
    m_host.Provide(ICertificateChecker::iid, &m_checker);
    m_host.Provide(IModuleInfoProvider::iid, static_cast<IModuleInfoProvider*>(m_info.get()));
    m_host.Provide(oru::IFileFactory::iid, m_files.get());
    m_loaded.root.SetHostLocator(&m_host.locator);
    m_path = m_folder.File("Setup") + "/setup.exe";
  }

  std::string Part() const { return m_path + ".part"; }

  // Several members are built from earlier ones: the verifier takes its root from m_signing, and
  // m_info takes the verifier. Their order must be kept.
  const oru::objptr_t<oru::IFileFactory> m_files = oru_host::CreateFileFactory();
  oru::test::HttpHostFixture m_host;
  oru::test::CertificateCheckerDouble m_checker;
  oru::test::HttpTestServer m_tls;
  oru::test::MakerSigning m_signing;
  oru::objptr_t<oru_host::SignatureVerifier> m_verifier = oru_host::SignatureVerifier::Create({m_signing.root().der});
  oru::objptr_t<oru_host::ModuleInfoProvider> m_info = oru_host::ModuleInfoProvider::Create(m_verifier.get());
  oru::test::TempFolder m_folder;
  oru::test::LoadedBelvokRoot m_loaded;
  std::string m_path;
  FileDownloader m_downloader{0};
};

TEST_F(FileDownloaderLocalHostTest, A416KeepsOnlyACompleteProgramSignedByTheMaker) {
  struct Case {
    const char* what;
    bool signed_by_maker;
    int32_t result;
  };
  for (const Case& c : {Case{"signed", true, FileDownloader::kDone}, Case{"unsigned", false, FileDownloader::kBadSignature}}) {
    SCOPED_TRACE(c.what);
    ::unlink(m_path.c_str());
    ::mkdir(m_folder.File("Setup").c_str(), 0700);
    oru::test::WriteFileBytes(Part(), std::vector<uint8_t>(kProgram.begin(), kProgram.end()));
    // Signing changes the file in place by appending to it, so the size has to be taken
    // afterwards. `complete` therefore holds the signed bytes, and its size is the one expected in
    // the range header.
    if (c.signed_by_maker) m_signing.SignAppendedAsMaker(Part());
    const std::string complete = ReadFile(Part());
    m_tls.Script("/setup.exe", oru::test::ScriptedResponse{416});
    const size_t before = m_tls.Requests().size();
    int32_t result = 99;
    // The server answers from its own side, so Download can block the test thread here and needs
    // no helper thread.
    EXPECT_EQ(m_downloader.Download(u"https://downloads.test/setup.exe", oru::test::Widen(m_path), &result), 0);
    EXPECT_EQ(result, c.result);
    const auto requests = m_tls.Requests();
    // Fatal on purpose, since the next line reads the last request.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().headers.at("range"), "bytes=" + std::to_string(complete.size()) + "-");
    // The part is gone in both cases: renamed to the program when signed, deleted when not.
    EXPECT_EQ(ReadFile(Part()), "(missing)");
    EXPECT_EQ(ReadFile(m_path), c.signed_by_maker ? complete : "(missing)");
  }
}

}  // namespace
}  // namespace bl::product_update
