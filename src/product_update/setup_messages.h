// The typed messages of the setup and installer channels: a frame is a u32
// body length and the body; a body is the u32 message id and the fields in
// order (u32 and flag directly, a text as its u32 count and UTF-16 units,
// a text8 as its u32 count and bytes; little-endian, no padding). A receiver
// leaves the fields a short body lacks at their defaults and ignores bytes
// after the last known field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bl::product_update {

class NamedPipeServer;

// Frames above this are refused before anything is allocated for them.
inline constexpr uint32_t kMaxSetupMessageSize = 16u * 1024u * 1024u;

// A received body and its read cursor.
class MessageReader {
 public:
  explicit MessageReader(std::vector<uint8_t> body) : m_body(std::move(body)) {}
  // The first u32 of the body; "message too small" under 4 bytes.
  uint32_t PeekId() const;
  // The next `count` bytes; "no more data" past the end.
  void ReadBytes(void* out, size_t count);
  bool AtEnd() const { return m_cursor >= m_body.size(); }
  const std::vector<uint8_t>& body() const { return m_body; }

 private:
  std::vector<uint8_t> m_body;
  size_t m_cursor = 0;
};

class SetupMessage {
 public:
  virtual std::vector<uint8_t> Serialize() const = 0;
  virtual void Deserialize(MessageReader& reader) = 0;
  virtual ~SetupMessage() = default;
  virtual uint32_t id() const = 0;
};

namespace detail {

class FieldWriter {
 public:
  void operator()(uint32_t value);
  void operator()(bool value) { m_bytes.push_back(value ? 1 : 0); }
  void operator()(const std::u16string& text);
  void operator()(const std::string& text);
  std::vector<uint8_t> Take() { return std::move(m_bytes); }

 private:
  std::vector<uint8_t> m_bytes;
};

// Stops at the end of the body: that field and all later ones keep their defaults.
class FieldReader {
 public:
  explicit FieldReader(MessageReader& reader) : m_reader(reader) {}
  void operator()(uint32_t& value);
  void operator()(bool& value);
  void operator()(std::u16string& text);
  void operator()(std::string& text);

 private:
  bool Stopped();
  MessageReader& m_reader;
  bool m_stopped = false;
};

uint32_t ReadId(MessageReader& reader);
[[noreturn]] void ThrowInvalidId();

}  // namespace detail

template <class Derived, uint32_t Id>
class SetupMessageOf : public SetupMessage {
 public:
  static constexpr uint32_t kId = Id;
  uint32_t id() const override { return Id; }

  std::vector<uint8_t> Serialize() const override {
    detail::FieldWriter writer;
    writer(Id);
    Derived::Fields(writer, static_cast<const Derived&>(*this));
    return writer.Take();
  }

  void Deserialize(MessageReader& reader) override {
    if (reader.AtEnd() || detail::ReadId(reader) != Id) detail::ThrowInvalidId();
    detail::FieldReader fields(reader);
    Derived::Fields(fields, static_cast<Derived&>(*this));
  }
};

#define ZTR_SETUP_MESSAGE(Name, Id) struct Name final : SetupMessageOf<Name, Id>

ZTR_SETUP_MESSAGE(DownloadDistrItem, 1) {
  uint32_t item = 0;  // 1 the version information, 3 the rest of the distributive
  template <class V, class M> static void Fields(V& v, M& m) { v(m.item); }
};
ZTR_SETUP_MESSAGE(ItemDownloaded, 4) {
  uint32_t result = 0;
  template <class V, class M> static void Fields(V& v, M& m) { v(m.result); }
};
ZTR_SETUP_MESSAGE(VersionInfo, 5) {
  std::string agreement;
  std::string cloudNetworkStatement;
  uint32_t distrSize = 0;
  bool flag = true;
  template <class V, class M> static void Fields(V& v, M& m) {
    v(m.agreement);
    v(m.cloudNetworkStatement);
    v(m.distrSize);
    v(m.flag);
  }
};
ZTR_SETUP_MESSAGE(SetProxyParams, 6) {
  std::u16string userName;
  std::u16string password;
  template <class V, class M> static void Fields(V& v, M& m) {
    v(m.userName);
    v(m.password);
  }
};
ZTR_SETUP_MESSAGE(SetOtherParams, 7) {
  std::u16string localization;
  bool flag = true;
  bool isBeta = false;
  template <class V, class M> static void Fields(V& v, M& m) {
    v(m.localization);
    v(m.flag);
    v(m.isBeta);
  }
};
ZTR_SETUP_MESSAGE(AgreementFile, 8) {
  std::u16string localization;
  std::u16string path;
  uint32_t kind = 0;
  template <class V, class M> static void Fields(V& v, M& m) {
    v(m.localization);
    v(m.path);
    v(m.kind);
  }
};
ZTR_SETUP_MESSAGE(SetInstallParams, 9) {
  std::u16string driversStartEvent;
  std::u16string driversReadyEvent;
  bool flag1 = true;
  bool flag2 = true;
  template <class V, class M> static void Fields(V& v, M& m) {
    v(m.driversStartEvent);
    v(m.driversReadyEvent);
    v(m.flag1);
    v(m.flag2);
  }
};
ZTR_SETUP_MESSAGE(ProtectFolder, 10) {
  std::u16string path;
  bool children = true;
  bool parent = true;
  template <class V, class M> static void Fields(V& v, M& m) {
    v(m.path);
    v(m.children);
    v(m.parent);
  }
};
ZTR_SETUP_MESSAGE(ProtectKey, 11) {
  std::u16string key;
  uint32_t hive = 0;
  bool recursive = true;
  template <class V, class M> static void Fields(V& v, M& m) {
    v(m.key);
    v(m.hive);
    v(m.recursive);
  }
};
ZTR_SETUP_MESSAGE(InstallationStarted, 12) {
  bool keep = true;
  template <class V, class M> static void Fields(V& v, M& m) { v(m.keep); }
};
ZTR_SETUP_MESSAGE(InstallationFinished, 13) {
  bool success = false;
  template <class V, class M> static void Fields(V& v, M& m) { v(m.success); }
};
ZTR_SETUP_MESSAGE(InstallationLogs, 14) {
  std::u16string primaryLog;
  std::u16string secondaryLog;
  template <class V, class M> static void Fields(V& v, M& m) {
    v(m.primaryLog);
    v(m.secondaryLog);
  }
};
ZTR_SETUP_MESSAGE(MSIPipeParams, 15) {
  std::u16string pipeName;  // without the "\\.\pipe\" prefix
  std::u16string token;
  template <class V, class M> static void Fields(V& v, M& m) {
    v(m.pipeName);
    v(m.token);
  }
};
ZTR_SETUP_MESSAGE(ProtectFile, 16) {
  std::u16string path;
  template <class V, class M> static void Fields(V& v, M& m) { v(m.path); }
};
ZTR_SETUP_MESSAGE(ProtectKeyValue, 17) {
  uint32_t hive = 0;
  std::u16string key;
  std::u16string valueMask;
  std::u16string valueDataMask;
  template <class V, class M> static void Fields(V& v, M& m) {
    v(m.hive);
    v(m.key);
    v(m.valueMask);
    v(m.valueDataMask);
  }
};
ZTR_SETUP_MESSAGE(ProtectExecutable, 18) {
  std::u16string path;
  uint32_t protectionType = 0;
  uint32_t invisibilityType = 0;
  template <class V, class M> static void Fields(V& v, M& m) {
    v(m.path);
    v(m.protectionType);
    v(m.invisibilityType);
  }
};
ZTR_SETUP_MESSAGE(ProtectComponent, 19) {
  uint32_t compId = 0;
  template <class V, class M> static void Fields(V& v, M& m) { v(m.compId); }
};
ZTR_SETUP_MESSAGE(ExcludeFile, 20) {
  std::u16string path;
  template <class V, class M> static void Fields(V& v, M& m) { v(m.path); }
};
ZTR_SETUP_MESSAGE(ExcludeKey, 21) {
  std::u16string key;
  uint32_t hive = 0;
  bool recursive = true;
  template <class V, class M> static void Fields(V& v, M& m) {
    v(m.key);
    v(m.hive);
    v(m.recursive);
  }
};
ZTR_SETUP_MESSAGE(ExcludeKeyValue, 22) {
  uint32_t hive = 0;
  std::u16string key;
  std::u16string valueMask;
  std::u16string valueDataMask;
  template <class V, class M> static void Fields(V& v, M& m) {
    v(m.hive);
    v(m.key);
    v(m.valueMask);
    v(m.valueDataMask);
  }
};
ZTR_SETUP_MESSAGE(MSIAuthToken, 23) {
  std::u16string token;
  template <class V, class M> static void Fields(V& v, M& m) { v(m.token); }
};
ZTR_SETUP_MESSAGE(ProtectedResourceGroup, 24) {
  uint32_t groupId = 0;
  uint32_t action = 0;  // GroupAction
  template <class V, class M> static void Fields(V& v, M& m) {
    v(m.groupId);
    v(m.action);
  }
};

#undef ZTR_SETUP_MESSAGE

enum class GroupAction : uint32_t { Undefined = 0, Start = 1, End = 2, Clear = 3, Acknowledge = 4 };

// The names traces print.
std::string_view SetupMessageName(uint32_t id);  // "" for an id without a class
std::string_view RegistryHiveName(uint32_t value);
std::string_view GroupActionName(uint32_t value);
std::string_view ProtectionTypeName(uint32_t value);
std::string_view InvisibilityTypeName(uint32_t value);
std::string_view ComponentIdName(uint32_t value);

// The body's length as a u32, then the body: two channel writes.
void WriteMessage(NamedPipeServer& channel, const std::vector<uint8_t>& body);
// One frame; frames above `max_size` throw "message too large" before
// their body is read.
MessageReader ReadMessage(NamedPipeServer& channel, uint32_t max_size = kMaxSetupMessageSize);

}  // namespace bl::product_update
