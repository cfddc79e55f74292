// The setting of tests of the factory container and the locators: a real
// component-host locator (with a MemoryTracer, a CountingAllocator and the
// module's class-id dispatch for its service manager), a LogicContext over
// it with a FakeCoreInterface, and a container published as the module's,
// so that service logics travel the product's path. Logic doubles' journal
// and scripts are cleared around every test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/framework/factory_container.h"
#include "core/framework/logic_context.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_core_interface.h"
#include "doubles/logic_double.h"
#include "doubles/memory_tracer.h"
#include "module/public/module_entry.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/basic_string.h"
#include "runtime/module_object_count.h"

namespace product_platform::test {

class ContainerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_objects = oru::GetModuleObjectCount();
    LogicJournal::Clear();
    ClearLogicScripts();
    host = oru_host::ServiceLocator::Create();
    host->Register(oru::ITracer::iid, static_cast<oru::ITracer*>(&tracer));
    host->Register(oru::IAllocator::iid, static_cast<oru::IAllocator*>(&allocator));
    host->SetModuleObjectFactory(&oruGetObjectFactory);
    context = LogicContext::Create(&core, host.get(), nullptr, nullptr);
    container = std::make_shared<FactoryContainer>(context);
    PublishModuleContainer(container);
  }

  void TearDown() override {
    container.reset();
    host->Clear();
    if (context != nullptr) context->Release();
    ClearLogicScripts();
  }

  void Register(uint32_t mode, oru::clsid_t clsid, const RecordBook::Lists& lists, LogicCreator creator,
                const char* name = nullptr) {
    container->RegisterLogic(mode, book.Add(clsid, lists, creator, name));
  }

  // Committed lines at `level` that contain `part`.
  size_t CountLines(uint32_t level, const std::string& part) const {
    size_t n = 0;
    for (const auto& line : tracer.Lines()) n += line.level == level && line.text.find(part) != std::string::npos;
    return n;
  }
  bool HasLine(uint32_t level, const std::string& text) const {
    for (const auto& line : tracer.Lines()) {
      if (line.level == level && line.text == text) return true;
    }
    return false;
  }

  static std::string Narrow(const oru::string16_t& text) {
    std::string narrow;
    for (const char16_t c : text) narrow.push_back(static_cast<char>(c));
    return narrow;
  }

  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  FakeCoreInterface core;
  oru::objptr_t<oru_host::ServiceLocator> host;
  LogicContext* context = nullptr;
  RecordBook book;
  std::shared_ptr<FactoryContainer> container;
  int32_t baseline_objects = 0;  // module objects alive before the test
};

}  // namespace product_platform::test
