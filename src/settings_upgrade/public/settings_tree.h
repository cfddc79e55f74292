// A settings tree: named nodes with typed values, the product's settings
// under "Product", profiles under nodes named "profiles", a profile's
// settings structure under its node "settings". Two kinds share the
// interface: a tree over the older framework's registry (loaded from a blob)
// and a tree over a live task-manager profile. Trees are held by
// std::shared_ptr and used on one thread at a time; every operation answers
// a result code (0x80000043 for one a kind does not offer).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "runtime/belvok_abi.h"
#include "runtime/exception.h"
#include "runtime/result.h"

class cSerializable;

namespace bl::upgrade {

// The copy rules of a version step (declared with them).
class CopyRuleList;

// A value read from or written to a node. `data` points at the value (for
// type 0x38 a cStringObj, for 0x40 an oru::string16_t); a value read stays
// valid until the tree's next read.
struct ValueRecord {
  const void* data = nullptr;
  uint32_t type = 0;
  uint32_t size = 0;  // bytes
  uint32_t reserved = 0;
};

// The framework's array of elements: a block from the root heap with its
// used and allocated sizes in bytes (a cVectorObj's layout).
struct BelvokArray {
  uint8_t* data = nullptr;
  uint32_t used = 0;
  uint32_t allocated = 0;
};

// Path components one at a time; null at the end.
class ITokenSource {
 public:
  virtual const char16_t* Next() = 0;  // slot 0

 protected:
  ~ITokenSource() = default;
};

using ChildNameList = std::vector<cStringObj>;
using ProfileNameSet = std::set<std::u16string>;
using NodePathList = std::vector<std::u16string>;

class ISettingsTree {
 public:
  virtual oru::result_t GetSettingsVersion(uint8_t* version) = 0;                                   // slot 0
  virtual oru::result_t SelectNode(const char16_t* path) = 0;                                       // slot 1
  virtual oru::result_t SelectRelative(ITokenSource* tokens) = 0;                                   // slot 2
  virtual oru::result_t GetNodeValue(ValueRecord* value, const char16_t* name) = 0;                 // slot 3
  virtual oru::result_t GetRootValue(ValueRecord* value, const char* name) = 0;                     // slot 4
  virtual oru::result_t SetNodeValue(const ValueRecord& value, const char16_t* name) = 0;           // slot 5
  virtual oru::result_t DeleteNodeValue(const char16_t* name) = 0;                                  // slot 6
  virtual oru::result_t ExportNode(belvok::ObjectRef* target_registry) = 0;                         // slot 7
  virtual oru::result_t ReadNodeObject(cSerializable** structure, uint32_t serid) = 0;              // slot 8
  virtual oru::result_t ImportNode(ISettingsTree* source) = 0;                                      // slot 9
  virtual oru::result_t ApplyRules(const CopyRuleList* rules) = 0;                                  // slot 10
  virtual oru::result_t AddChildNode(const char16_t* name) = 0;                                     // slot 11
  virtual oru::result_t ReadChildObjects(BelvokArray* out, uint32_t serid, bool pointers) = 0;      // slot 12
  virtual oru::result_t WriteChildObject(const cSerializable* structure, uint32_t serid,
                                         const char16_t* name) = 0;                                 // slot 13
  virtual oru::result_t DeleteChildNode(const char* name) = 0;                                      // slot 14
  virtual oru::result_t MoveProfilesToTemplate(ISettingsTree* template_tree) = 0;                   // slot 15
  virtual oru::result_t GetChildNames(ChildNameList* names) = 0;                                    // slot 16
  virtual oru::result_t GetProfileNames(ProfileNameSet* names) = 0;                                 // slot 17
  virtual oru::result_t MoveNode(const char16_t* source_path, const char16_t* target_path) = 0;     // slot 18
  virtual oru::result_t FindProfilesByType(const char16_t* type, NodePathList* paths) = 0;          // slot 19

 protected:
  ~ISettingsTree() = default;
};

// A failure of the upgrade that ends its run; carries the framework's code.
class UpgradeException : public oru::ExceptionBase<UpgradeException, oru::ResultCodeException> {
 public:
  using ExceptionBase::ExceptionBase;
};

}  // namespace bl::upgrade
