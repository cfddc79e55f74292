// A settings tree double for the upgrade's tests.
#pragma once

#include <string>
#include <vector>

#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/public/settings_tree.h"

namespace bl::upgrade::test {

// A tree that only records what it is asked and answers 0 (SelectNode:
// `select_answer`).
class RecordingTree final : public ISettingsTree {
 public:
  oru::result_t GetSettingsVersion(uint8_t*) override { return Call("GetSettingsVersion"); }
  // Recorded with its path, so a test can tell which node was asked for. The call is recorded
  // before the answer is given, so a refused selection appears in the list too. The other methods
  // record just their name, not their arguments.
  oru::result_t SelectNode(const char16_t* path) override {
    static_cast<void>(Call("SelectNode " + ToNarrow(path)));
    return select_answer;
  }
  oru::result_t SelectRelative(ITokenSource*) override { return Call("SelectRelative"); }
  oru::result_t GetNodeValue(ValueRecord*, const char16_t*) override { return Call("GetNodeValue"); }
  oru::result_t GetRootValue(ValueRecord*, const char*) override { return Call("GetRootValue"); }
  oru::result_t SetNodeValue(const ValueRecord&, const char16_t*) override { return Call("SetNodeValue"); }
  oru::result_t DeleteNodeValue(const char16_t*) override { return Call("DeleteNodeValue"); }
  oru::result_t ExportNode(belvok::ObjectRef*) override { return Call("ExportNode"); }
  // Answers success without setting the object pointer, so a caller must have initialised it.
  oru::result_t ReadNodeObject(cSerializable**, uint32_t) override { return Call("ReadNodeObject"); }
  oru::result_t ImportNode(ISettingsTree*) override { return Call("ImportNode"); }
  oru::result_t ApplyRules(const CopyRuleList*) override { return Call("ApplyRules"); }
  oru::result_t AddChildNode(const char16_t*) override { return Call("AddChildNode"); }
  oru::result_t ReadChildObjects(BelvokArray*, uint32_t, bool) override { return Call("ReadChildObjects"); }
  oru::result_t WriteChildObject(const cSerializable*, uint32_t, const char16_t*) override {
    return Call("WriteChildObject");
  }
  oru::result_t DeleteChildNode(const char*) override { return Call("DeleteChildNode"); }
  oru::result_t MoveProfilesToTemplate(ISettingsTree*) override { return Call("MoveProfilesToTemplate"); }
  oru::result_t GetChildNames(ChildNameList*) override { return Call("GetChildNames"); }
  oru::result_t GetProfileNames(ProfileNameSet*) override { return Call("GetProfileNames"); }
  oru::result_t MoveNode(const char16_t*, const char16_t*) override { return Call("MoveNode"); }
  // The one method that fills its output; the others leave theirs as the caller passed them.
  oru::result_t FindProfilesByType(const char16_t*, NodePathList* paths) override {
    *paths = profiles_by_type;
    return Call("FindProfilesByType");
  }

  // In the order of the calls, so a test can compare the whole sequence at once.
  std::vector<std::string> calls;
  // Set this to a failure to see what the code under test does when a node cannot be selected.
  oru::result_t select_answer = oru::sOk;
  NodePathList profiles_by_type;

 private:
  // The shared end of the methods above: it keeps the text and answers success.
  oru::result_t Call(std::string what) {
    calls.push_back(std::move(what));
    return oru::sOk;
  }
};

}  // namespace bl::upgrade::test
