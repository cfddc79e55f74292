#include "platform_utils/meta_module_registrar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doubles/fake_service_locator.h"
#include "doubles/fixture_files.h"
#include "doubles/temp_folder.h"
#include "fixtures/remote_fixture_hooks.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "win32/processes/library_loader.h"

namespace platform_utils {
namespace {

using oru::result_t;

constexpr result_t kFail = static_cast<result_t>(0x80004005);

struct Made final : oru::UncountedObjectImpl<oru::IObject> {
  oru::clsid_t clsid = 0;
  oru::iid_t iid = 0;
  uint32_t Refs() const { return RefCount(); }

 protected:
  void DeleteThis() override {}
};

// What the module's factories made and the registries were given.
struct Book {
  std::vector<oru::clsid_t> factories_asked;
  std::vector<Made*> made;
  struct Registration {
    oru::iid_t registry;
    oru::clsid_t clsid;
    oru::iid_t object_iid;
  };
  std::vector<Registration> registered;
  oru::clsid_t refused_factory = 0;
  oru::clsid_t refused_registration = 0;
};
Book* g_book = nullptr;

class Factory final : public oru::UncountedObjectImpl<oru::IObjectFactory> {
 public:
  result_t CreateInstance(oru::IServiceLocator*, oru::iid_t iid, void** out) override {
    auto* made = new Made;
    made->clsid = clsid;
    made->iid = iid;
    g_book->made.push_back(made);
    *out = static_cast<oru::IObject*>(made);
    return 0;
  }
  oru::clsid_t clsid = 0;

 protected:
  void DeleteThis() override { delete this; }
};

result_t GetFactory(oru::IServiceLocator*, oru::clsid_t clsid, oru::IObjectFactory** out) {
  g_book->factories_asked.push_back(clsid);
  if (clsid == g_book->refused_factory) return kFail;
  auto* factory = new Factory;
  factory->clsid = clsid;
  *out = factory;
  return 0;
}

template <class I>
class Registry final : public oru::UncountedObjectImpl<I> {
 public:
  result_t Register(oru::IObject* object) override {
    const auto* made = static_cast<Made*>(object);
    if (made->clsid == g_book->refused_registration) return kFail;
    g_book->registered.push_back({I::iid, made->clsid, made->iid});
    return 0;
  }
  uint32_t Refs() const { return this->RefCount(); }

 protected:
  void DeleteThis() override {}
};

class MetaModuleRegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZTR_REQUIRE_FIXTURES();
    g_book = &m_book;
    m_path = m_folder.File("module.dll");
    std::filesystem::copy_file(oru::test::FixturePath("remote_fixture.so"), m_path);
    ::chmod(m_path.c_str(), 0600);
    m_hooked = win32::LoadLibraryW(Path().c_str());
    ASSERT_NE(m_hooked, nullptr);
    const oru::test::RemoteFixtureHooks hooks{nullptr, nullptr, nullptr, GetFactory};
    reinterpret_cast<oru::test::SetRemoteHooksFunc>(win32::GetLibraryProcAddress(m_hooked, "ZtrSetRemoteHooks"))(
        &hooks);
    m_locator.Provide(IStructureGlobalRegistry::iid, static_cast<IStructureGlobalRegistry*>(&m_structures));
    m_locator.Provide(IClassGlobalRegistry::iid, static_cast<IClassGlobalRegistry*>(&m_classes));
  }
  void TearDown() override {
    if (m_hooked != nullptr) win32::FreeLibrary(m_hooked);
    for (Made* made : m_book.made) delete made;
    g_book = nullptr;
  }
  std::u16string Path() const { return oru::test::Widen(m_path); }
  static std::string MessageOf(const oru::Exception& e) {
    std::string text;
    for (const char16_t c : e.GetMessageText()) text.push_back(static_cast<char>(c));
    return text;
  }

  oru::test::TempFolder m_folder;
  std::string m_path;
  win32::HMODULE m_hooked = nullptr;
  Book m_book;
  oru::test::FakeServiceLocator m_locator;
  Registry<IStructureGlobalRegistry> m_structures;
  Registry<IClassGlobalRegistry> m_classes;
};

TEST_F(MetaModuleRegistrarTest, RegistersTheFirstListAsStructuresThenTheSecondAsClasses) {
  OruMetaModuleRegistrar registrar;
  registrar.AddModule(&m_locator, Path().c_str(), {}, {});
  EXPECT_TRUE(m_book.factories_asked.empty());
  EXPECT_TRUE(m_locator.Requests().empty());

  registrar.AddModule(&m_locator, Path().c_str(), {0x7BDF9A39, 0xF3F0523F}, {0xC066A74D, 0xB0A7B2BD});
  ASSERT_EQ(m_book.registered.size(), 4u);
  const Book::Registration expected[] = {{0x3E301F74, 0x7BDF9A39, 0xA96F285B},
                                         {0x3E301F74, 0xF3F0523F, 0xA96F285B},
                                         {0x9F0EFFD8, 0xC066A74D, 0xA53230CB},
                                         {0x9F0EFFD8, 0xB0A7B2BD, 0xA53230CB}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m_book.registered[i].registry, expected[i].registry) << i;
    EXPECT_EQ(m_book.registered[i].clsid, expected[i].clsid) << i;
    EXPECT_EQ(m_book.registered[i].object_iid, expected[i].object_iid) << i;
  }
  // Every object, factory and registry reference was given back.
  for (Made* made : m_book.made) EXPECT_EQ(made->Refs(), 0u);
  EXPECT_EQ(m_structures.Refs(), 1u);
  EXPECT_EQ(m_classes.Refs(), 1u);
}

TEST_F(MetaModuleRegistrarTest, AFailingStepThrowsItsTextWithTheClassIdAndKeepsEarlierRegistrations) {
  struct Case {
    const char* name;
    bool refuse_factory;
    bool without_registry;
    const char* text;
  };
  const Case cases[] = {
      {"registration refused", false, false, "Register fail. classId: 20"},
      {"factory refused", true, false, "getObjectFactoryFunc fail. classId: 20"},
      {"no registry", false, true, "Getting IGlobalRegistry fail. classId: 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_book.registered.clear();
    m_book.refused_factory = c.refuse_factory ? 20 : 0;
    m_book.refused_registration = c.refuse_factory ? 0 : 20;
    m_locator.Provide(IStructureGlobalRegistry::iid,
                      c.without_registry ? nullptr : static_cast<IStructureGlobalRegistry*>(&m_structures));
    OruMetaModuleRegistrar registrar;
    try {
      registrar.AddModule(&m_locator, Path().c_str(), {10, 20, 30}, {40});
      ADD_FAILURE();
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_NE(MessageOf(e).find(c.text), std::string::npos) << MessageOf(e);
      EXPECT_NE(e.result(), 0);
    }
    ASSERT_EQ(m_book.registered.size(), c.without_registry ? 0u : 1u);
    if (!c.without_registry) {
      EXPECT_EQ(m_book.registered[0].clsid, 10u);
    }
  }
}

TEST_F(MetaModuleRegistrarTest, AModuleLoadsOnlyFromATrustedPlace) {
  OruMetaModuleRegistrar registrar;
  auto message_of_add = [&](const std::u16string& path) {
    try {
      registrar.AddModule(&m_locator, path.c_str(), {1}, {});
    } catch (const oru::CheckResultFailedException& e) {
      return MessageOf(e);
    }
    return std::string("added");
  };
  EXPECT_NE(message_of_add(m_folder.Wide("missing.dll")).find("Module open failed. Filename: "), std::string::npos);
  EXPECT_NE(message_of_add(u"module.dll").find("system result code: 5"), std::string::npos);
  ::chmod(m_folder.path().c_str(), 0770);
  const std::string refused = message_of_add(Path());
  EXPECT_NE(refused.find("system result code: 5"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Module open failed. Filename: "), std::string::npos) << refused;
  ::chmod(m_folder.path().c_str(), 0700);
  EXPECT_TRUE(m_book.factories_asked.empty());
  // A library without the factory export.
  const std::string other = m_folder.File("other.so");
  std::filesystem::copy_file(oru::test::FixturePath("product_info.so"), other);
  ::chmod(other.c_str(), 0600);
  EXPECT_NE(message_of_add(oru::test::Widen(other)).find("Module GetSymbol ORU_GET_OBJECT_FACTORY_FUNC_NAME failed. "
                                                         "Filename: "),
            std::string::npos);
  EXPECT_EQ(message_of_add(Path()), "added");
}

}  // namespace
}  // namespace platform_utils
