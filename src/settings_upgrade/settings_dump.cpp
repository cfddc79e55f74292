/*
 * Turns a settings registry into indented text for the trace. DumpOldSettings opens a blob as a
 * registry and DumpProfileSettings stores a profile into a temporary one; both then go through
 * DumpRegistry, which opens the root and lets DumpRegistryKey recurse through the subkeys. Value
 * names are tested before rendering, so the data of a secret value does not reach Render.
 */
#include "settings_upgrade/settings_dump.h"

#include <cstring>

#include "core/public/profile_structures.h"
#include "runtime/exception.h"
#include "runtime/text_utils.h"
#include "settings_upgrade/memory_io.h"
#include "settings_upgrade/public/belvok_registry.h"
#include "settings_upgrade/registry_loader.h"
#include "settings_upgrade/secret_names.h"

namespace bl::upgrade {

namespace {

using oru::result_t;
namespace rt = belvok::reg_type;

constexpr const char* kFile = "zad_platform/src/bl_lib/upgrade/core/settings_upgrader_base";

void Check(result_t rc) {
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kFile, __LINE__, rc);
}

template <typename T>
T Read(const std::vector<uint8_t>& data) {
  // Starting from zero gives data shorter than T a defined value: the bytes that are not there
  // count as zero, and longer data is cut to the size of T.
  T value{};
  std::memcpy(&value, data.data(), std::min(sizeof value, data.size()));
  return value;
}

// 16-bit text without a closing zero; `fallback` when it does not convert.
std::string Text16(const std::vector<uint8_t>& data, const char* fallback) {
  // An odd last byte is dropped: five bytes give two units. Zeros at the end are cut below, while
  // zeros inside the text stay.
  std::u16string wide(data.size() / 2, u'\0');
  if (!wide.empty()) std::memcpy(wide.data(), data.data(), wide.size() * 2);
  while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  try {
    const oru::string16_t text(wide.data(), wide.size());
    const oru::string8_t narrow = text_utils::Utf16ToUtf8(text);
    return std::string(narrow.data(), narrow.size());
  } catch (const oru::CheckResultFailedException&) {
    return fallback;
  }
}

std::string Text8(const std::vector<uint8_t>& data) {
  std::string text(data.begin(), data.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string Render(uint32_t type, const std::vector<uint8_t>& data) {
  switch (type) {
    case rt::kUInt32:
      // Shown as signed: four bytes of 0xFF print as -1.
      return std::to_string(Read<int32_t>(data));
    case rt::kUInt64:
      // The registry holds this type in eight bytes: all of them are shown.
      return data.size() >= 8 ? std::to_string(Read<uint64_t>(data)) : std::to_string(Read<uint32_t>(data));
    case rt::kUInt32b:
      return Read<uint32_t>(data) == 0 ? "false" : "true";
    case rt::kText8:
      return Text8(data);
    case rt::kText16:
      return Text16(data, "<tid_WSTRING>");
    case rt::kStringObj:
      return Text16(data, "<tid_STRING_OBJ>");
    default:
      // A type without a case above gives no text, so its line shows the name and the type number
      // and then ends.
      return std::string();
  }
}

// Decides whether a secret value gets the hidden mark. Text made up of zeros alone counts as
// empty, while a number counts as present even when it is 0, because there only the byte count is
// tested.
bool Empty(uint32_t type, const std::vector<uint8_t>& data) {
  if (type == rt::kText8) return Text8(data).empty();
  if (type == rt::kText16 || type == rt::kStringObj) {
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      if (data[i] != 0 || data[i + 1] != 0) return false;
    }
    return true;
  }
  return data.empty();
}

}  // namespace

void DumpRegistryKey(std::string* out, const Registry& registry, belvok::RegKey key, uint32_t depth) {
  const std::string indent(size_t{depth} * 4, ' ');
  uint32_t values = 0;
  Check(registry.ValueCount(key, &values));
  for (uint32_t i = 0; i < values; ++i) {
    std::string name;
    Check(registry.ValueName(key, i, &name));
    uint32_t type = 0;
    uint32_t size = 0;
    // The first call passes no buffer and just learns the type and size; the second one fetches
    // the bytes.
    Check(registry.GetValueByIndex(key, i, &type, nullptr, 0, &size));
    std::vector<uint8_t> data(size);
    if (size != 0) Check(registry.GetValueByIndex(key, i, &type, data.data(), size, &size));
    // The second call may report fewer bytes than the first. The data then shrinks to that count,
    // and it is not grown past what was allocated.
    data.resize(std::min<size_t>(data.size(), size));
    *out += indent + "*" + name + " = [T:" + std::to_string(type) + "] ";
    if (IsSecretName(name)) {
      if (!Empty(type, data)) *out += kHiddenValue;
    } else {
      *out += Render(type, data);
    }
    *out += "\r\n";
  }
  uint32_t subkeys = 0;
  Check(registry.SubkeyCount(key, &subkeys));
  for (uint32_t i = 0; i < subkeys; ++i) {
    std::string name;
    Check(registry.SubkeyName(key, i, &name));
    *out += indent + name + "\r\n";
    // The holder lives for one pass of the loop, so a child key stays open while its own subtree
    // is written, and one holder per level exists at a time.
    KeyHolder child(registry.ref());
    Check(child.Open(key, name, false));
    DumpRegistryKey(out, registry, child.key(), depth + 1);
  }
}

std::string DumpRegistry(belvok::ObjectRef* registry, const char* title) {
  KeyHolder root(registry);
  if (oru::Failed(root.Open(belvok::kRegRootParent, std::string(), false))) {
    throw oru::CheckFailedException(kFile, __LINE__);
  }
  std::string out = std::string("UPGR\t") + title + "\r\n";
  DumpRegistryKey(&out, root.registry(), root.key(), 0);
  return out;
}

std::string DumpOldSettings(const std::vector<uint8_t>& blob) {
  oru::objptr_t<oru::IIO> stream;
  Check(CreateMemoryIo(blob, &stream));
  // Declared after the stream, so the registry that reads from it is destroyed first, also when
  // DumpRegistry throws.
  FrameworkObject registry;
  if (oru::Failed(CreateRegistryFromStream(&registry, stream.get(), 1))) {
    throw oru::CheckFailedException(kFile, __LINE__);
  }
  return DumpRegistry(registry.get(), kDumpOldTitle);
}

std::string DumpProfileSettings(const cProfileEx& profile, const char* title) {
  FrameworkObject io;
  Check(CreateFrameworkObject(belvok::kInterfaceIo, belvok::kIoTemporary, io.out()));
  Check(FinishObject(io.get()));
  FrameworkObject registry;
  Check(CreateEmptyRegistry(&registry));
  Check(SetObjectPointer(registry.get(), belvok::kPropertyRegistryIo, io.get()));
  // 0 here, where DumpOldSettings passes 1 for the same property: the profile still has to be
  // written into this registry.
  Check(SetObjectUint32(registry.get(), belvok::kPropertyRegistryReadOnly, 0));
  Check(SetObjectUint32(registry.get(), belvok::kPropertyRegistryReserved, 1));
  Check(FinishObject(registry.get()));
  Check(SerializeToRegistry(&profile, cProfileEx::eIID, registry.get(), std::string()));
  std::string out = DumpRegistry(registry.get(), title);
  // The text no longer depends on the registry, which is closed here while the IO beneath it is
  // still held.
  registry.reset();
  return out;
}

}  // namespace bl::upgrade
