// A small logic for tests of the factory container and the locators: it
// answers the logic interface and two test interfaces (0x100 and 0x200),
// keeps a count of its context, and writes what happens to it (created,
// AcquireDependencies, OnStop, destroyed) into one journal shared by all
// doubles. Per class id a script can make the creator block, throw or call
// back into the container before the logic exists, and run code in the
// hooks. Records for test tables are built by a RecordBook.
//
// Doubles are not part of the module object count and are deleted at their
// last Release. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/framework/logic_context.h"
#include "core/framework/logic_registration.h"
#include "core/public/logic_interface.h"
#include "runtime/object_impl.h"

namespace product_platform::test {

struct ITestServiceA : oru::IObject {
  static constexpr oru::iid_t iid = 0x100;
  virtual oru::clsid_t Which() = 0;  // slot 3: the class id of the logic
 protected:
  ~ITestServiceA() = default;
};

struct ITestServiceB : oru::IObject {
  static constexpr oru::iid_t iid = 0x200;
  virtual oru::clsid_t Which() = 0;  // slot 3
 protected:
  ~ITestServiceB() = default;
};

// Entries read "<what>:<8 hex digits of the class id>", what being create,
// acquire, stop or destroy.
class LogicJournal {
 public:
  static void Add(const char* what, oru::clsid_t clsid);
  static std::vector<std::string> Entries();
  static size_t Count(const char* what, oru::clsid_t clsid);
  static void Clear();
};

struct LogicScript {
  // Runs in the creator before the logic is made; may block, throw or ask
  // the container for logics.
  std::function<void(LogicContext* context)> before_create = {};
  std::function<void()> on_acquire = {};
  std::function<void()> on_stop = {};
};

void SetLogicScript(oru::clsid_t clsid, LogicScript script);
void ClearLogicScripts();

class LogicDouble final : public oru::UncountedObjectImpl<ILogic, ITestServiceA, ITestServiceB> {
 public:
  LogicDouble(oru::clsid_t clsid, LogicContext* context);

  void AcquireDependencies() override;
  void OnStop() override;
  oru::clsid_t Which() override { return m_clsid; }

  LogicContext* context() const noexcept { return m_context; }
  using oru::UncountedObjectImpl<ILogic, ITestServiceA, ITestServiceB>::RefCount;

 private:
  ~LogicDouble() override;

  oru::clsid_t m_clsid;
  LogicContext* m_context;  // counted
};

// The creator of a double of class `clsid`: runs the class's script, then
// makes the logic.
ILogic** CreateLogicDoubleOf(oru::clsid_t clsid, ILogic** out, LogicContext* context);

template <oru::clsid_t Clsid>
ILogic** CreateLogicDouble(ILogic** out, LogicContext* context) {
  return CreateLogicDoubleOf(Clsid, out, context);
}

// Records for test tables, with their id lists, kept alive by the book. An
// empty list becomes a null pointer.
class RecordBook {
 public:
  struct Lists {
    std::vector<uint32_t> required = {};
    std::vector<uint32_t> optional = {};
    std::vector<uint32_t> exclusive = {};
    std::vector<uint32_t> published = {};
    std::vector<uint32_t> received = {};
    std::vector<uint32_t> subscribed = {};
    std::vector<uint32_t> fired = {};
  };

  const LogicRegistration* Add(oru::clsid_t clsid, const Lists& lists, LogicCreator creator,
                               const char* display_name = nullptr);

 private:
  const uint32_t* Keep(const std::vector<uint32_t>& ids);

  std::deque<std::vector<uint32_t>> m_lists;
  std::deque<LogicRegistration> m_records;
};

}  // namespace product_platform::test
