#include "statistics/feature_usage_engine.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/environment_variables.h"
#include "common/memory_io.h"
#include "common/statistics_sender.h"
#include "contracts/product_info/custom_build_info.h"
#include "core/persistence/persistent_storage_upgrader.h"
#include "core/public/statistics_transport.h"
#include "runtime/exception.h"
#include "runtime/json_storage.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace statistics::feature_usage {

constinit const oru::SerFieldDescriptor kFeatureUsageStatisticsFields[] = {
    oru::SerField(oru::ser_type::kString8, "feature", 0, ORU_SER_OFFSET_SIZE(FeatureUsageStatistics, feature)),
    oru::SerField(oru::ser_type::kString8, "eventsJson", 0, ORU_SER_OFFSET_SIZE(FeatureUsageStatistics, eventsJson)),
    oru::SerField(oru::ser_type::kUInt32, "ppcsId", 0, ORU_SER_OFFSET_SIZE(FeatureUsageStatistics, ppcsId)),
    oru::SerField(oru::ser_type::kUInt32, "appId", 0, ORU_SER_OFFSET_SIZE(FeatureUsageStatistics, appId)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(FeatureUsageStatistics, "FeatureUsageStatistics", kFeatureUsageStatisticsFields);

namespace {

constexpr oru::result_t kNotSupported = static_cast<oru::result_t>(0x80000042);

void Check(oru::result_t rc, uint32_t line) {
  if (rc < 0) throw oru::CheckResultFailedException(kFeatureUsageStructHelperSource, line, rc);
}

template <class T>
void CheckObject(oru::result_t rc, const oru::objptr_t<T>& object, uint32_t line) {
  Check(rc < 0 ? rc : (object ? rc : oru::eUnexpected), line);
}

std::string HexResult(oru::result_t rc) {
  char text[16];
  std::snprintf(text, sizeof(text), "\"0x%08x\"", static_cast<uint32_t>(rc));
  return text;
}

std::string Key(uint32_t index) {
  char text[16];
  std::snprintf(text, sizeof(text), "%04u", index);
  return text;
}

// As _wtoi reads: blanks, a sign, the leading digits.
int32_t ParseInt(const oru::string16_t& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > 0x80000000LL) value = 0x80000000LL;
  }
  if (negative) value = -value;
  if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  return static_cast<int32_t>(value);
}

uint32_t StoredLength(const bl_storage::FeatureUsageStatisticsActions& actions, size_t count) {
  uint64_t total = 0;
  for (size_t i = 0; i < count && i < actions.actions.size(); ++i) total += actions.actions[i].size();
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

}  // namespace

// --- FeatureUsageStringReader ---

FeatureUsageStringReader::FeatureUsageStringReader(oru::IServiceLocator* locator, const oru::string8_t& text)
    : LocatorObjectImpl(locator), m_text(text) {}

oru::result_t FeatureUsageStringReader::Read(void* buffer, uint32_t count, uint32_t* read) {
  uint32_t copied = 0;
  if (m_position < m_text.size()) {
    const uint64_t left = m_text.size() - m_position;
    copied = static_cast<uint32_t>(left < count ? left : count);
    if (copied != 0 && buffer == nullptr) return oru::eInvalidArgument;
    if (copied != 0) std::memcpy(buffer, m_text.data() + m_position, copied);
    m_position += copied;
  }
  if (read != nullptr) *read = copied;
  return oru::sOk;
}

oru::result_t FeatureUsageStringReader::Write(const void*, uint32_t, uint32_t*) { return kNotSupported; }

oru::result_t FeatureUsageStringReader::Seek(uint32_t origin, int64_t offset, uint64_t* position) {
  int64_t base = 0;
  if (origin == oru::IIO::kCurrent) {
    base = static_cast<int64_t>(m_position);
  } else if (origin == oru::IIO::kEnd) {
    base = static_cast<int64_t>(m_text.size());
  } else if (origin != oru::IIO::kBegin) {
    return oru::eInvalidArgument;
  }
  const int64_t target = base + offset;
  m_position = target < 0 ? 0 : static_cast<uint64_t>(target);
  if (position != nullptr) *position = m_position;
  return oru::sOk;
}

oru::result_t FeatureUsageStringReader::Tell(uint64_t* position) {
  if (position == nullptr) return oru::eInvalidArgument;
  *position = m_position;
  return oru::sOk;
}

oru::result_t FeatureUsageStringReader::GetSize(uint64_t* size) {
  if (size == nullptr) return oru::eInvalidArgument;
  *size = m_text.size();
  return oru::sOk;
}

oru::result_t FeatureUsageStringReader::SetSize(uint64_t) { return kNotSupported; }

// --- FeatureUsageRecordBuilder ---

oru::string8_t FeatureUsageRecordBuilder::BuildEventsJson(const bl_storage::FeatureUsageStatisticsActions& actions) {
  oru::IJsonStorageFactory2* raw_factory = nullptr;
  const oru::result_t found = oru::GetInterface(m_locator, &raw_factory);
  const oru::objptr_t<oru::IJsonStorageFactory2> factory(raw_factory);
  CheckObject(found, factory, 100);

  oru::string8_t document;
  oru::objptr_t<oru::IIO> output;
  CheckObject(dnx_tools::CreateIOFromBuffer(&document, output.put()), output, 112);
  oru::JsonStorageOptions options;
  options.word0 = 1;
  options.word1 = 0;
  options.flag = 1;
  options.reserved = 0;
  oru::objptr_t<oru::IStorage> root;
  CheckObject(factory->CreateJsonStorage(output.get(), &options, 1, root.put()), root, 113);
  oru::objptr_t<oru::IStorage> context;
  CheckObject(root->CreateChild("Context", context.put()), context, 116);

  uint32_t index = 0;
  for (const oru::string8_t& action : actions.actions) {
    FeatureUsageStringReader* reader_raw = nullptr;
    const oru::result_t made = oru::CreateLocatorObject(m_locator, &reader_raw, action);
    const oru::objptr_t<oru::IIO> reader(reader_raw);
    CheckObject(made, reader, 123);
    oru::objptr_t<oru::IStorage> event;
    const oru::result_t opened = factory->OpenJsonStorage2(reader.get(), true, nullptr, true, event.put());
    if (opened < 0 || !event) {
      // One bad text must not hold back its feature's other events for good.
      ORU_TRACE(m_tracer, 300,
                << "Skip statistics action that is no JSON, name=" << Quoted(actions.name).c_str() << ", result="
                << HexResult(opened < 0 ? opened : oru::eUnexpected).c_str());
      continue;
    }
    oru::objptr_t<oru::IStorage> node;
    CheckObject(context->CreateChild(Key(index).c_str(), node.put()), node, 130);
    Check(bl::CopyStorageTree(event.get(), node.get()), 131);
    ++index;
  }
  Check(root->Flush(), 134);
  ORU_TRACE(m_tracer, 700, << "Serialized json as " << document);
  return document;
}

uint32_t FeatureUsageRecordBuilder::GetPpcsId() {
  oru::string16_t value;
  environment::ExpandStdWStringFromHolder(*this, &value, u"%PpcsID%");
  return static_cast<uint32_t>(ParseInt(value));
}

uint32_t FeatureUsageRecordBuilder::GetAppId() {
  edition::ICustomBuildInfoProvider* raw = nullptr;
  const oru::result_t found = oru::GetInterface(m_locator, &raw);
  const oru::objptr_t<edition::ICustomBuildInfoProvider> provider(raw);
  if (found < 0 || !provider)
    throw oru::CheckResultFailedException(kFeatureUsageStructHelperSource, 176, found < 0 ? found : oru::eUnexpected);
  uint32_t id = 0;
  const oru::result_t rc = provider->GetApplicationId(&id);
  if (rc < 0) {
    const oru::detail::CheckLocation location{kFeatureUsageStructHelperSource, 178,
                                              "customBuildInfoProvider->GetApplicationId(realAppId)",
                                              "ORU_SUCCEEDED(_result)"};
    ORU_TRACE(m_tracer, 300,
              << location << "result = " << oru::detail::MakeResultFormatter(rc) << "failed to get product id");
    return 0;
  }
  return id;
}

FeatureUsageStatistics FeatureUsageRecordBuilder::Build(const bl_storage::FeatureUsageStatisticsActions& actions) {
  FeatureUsageStatistics record;
  record.feature = actions.name;
  record.eventsJson = BuildEventsJson(actions);
  record.ppcsId = GetPpcsId();
  record.appId = GetAppId();
  return record;
}

// --- FeatureUsageSender ---

FeatureUsageSender::FeatureUsageSender(oru::IServiceLocator* locator, IFeatureUsageStorage* store)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_store(oru::objptr_t<IFeatureUsageStorage>::share(store)) {
  oru::ITracer* tracer = nullptr;
  if (oru::GetInterface(locator, &tracer) >= 0) m_tracer.attach(tracer);
}

void FeatureUsageSender::Trace(uint32_t level, const std::string& text) { ORU_TRACE(m_tracer.get(), level, << text.c_str()); }

void FeatureUsageSender::SetReady(bool ready) {
  std::lock_guard hold(m_lock);
  Trace(700, ready ? "Enable" : "Disable");
  m_ready = ready;
}

FeatureUsageSender::Policy FeatureUsageSender::ReadPolicy(const oru::string8_t& name) {
  Policy policy;
  bl_storage::FeatureUsageStatisticsSettings settings;
  policy.has_settings = m_store->GetSettings(name, &settings);
  for (const bl_storage::FeatureUsageSettingsItem& item : settings.settings) {
    const std::string key(item.Name.data(), item.Name.size());
    const std::string value(item.Value.data(), item.Value.size());
    if (key == "SkipSendByStartup") policy.skip_by_startup = value == "1";
    if (key == "SendByPartial") {
      policy.by_partial = true;
      const int limit = std::atoi(value.c_str());
      policy.partial_limit = limit == 0 ? kDefaultPartialLimit : static_cast<uint32_t>(limit);
    }
    if (key == "SendByTimeout") policy.by_timeout = true;
  }
  return policy;
}

oru::result_t FeatureUsageSender::SendRecord(const FeatureUsageStatistics& record) {
  StatisticsSender sender(m_locator.get());
  if (!sender.EnsureTransport(StructureName(oru::SerObjTraits<FeatureUsageStatistics>::eIID))) return kNoTransport;
  const oru::result_t rc = sender.Send(record);
  if (rc < 0) {
    Trace(300, "stat\tFailed to send statistics via DNX transport");
    return rc;
  }
  return oru::sOk;
}

oru::result_t FeatureUsageSender::SendActions(const bl_storage::FeatureUsageStatisticsActions& actions) {
  FeatureUsageRecordBuilder builder(m_locator.get(), m_tracer.get());
  return SendRecord(builder.Build(actions));
}

void FeatureUsageSender::RemoveSent(const oru::string8_t& name, const char* who) {
  try {
    m_store->RemoveFeature(name);
  } catch (...) {
    Trace(300, std::string(who) + ": error by removing statistics from persistent storage, name=" + Quoted(name));
  }
}

oru::result_t FeatureUsageSender::SendAll(const oru::string8_t& name) {
  std::lock_guard hold(m_lock);
  if (!m_ready) {
    Trace(700, "SendAll: Is not ready statistics module");
    return kNotReady;
  }
  bl_storage::FeatureUsageStatisticsActions actions;
  if (!m_store->GetStatistics(name, &actions)) {
    Trace(300, "SendAll: feature is missed, featureName=" + Quoted(name));
    return 1;
  }
  const oru::result_t rc = SendActions(actions);
  if (rc < 0) {
    Trace(300, "SendAll: error on send of statistics, result=" + HexResult(rc));
    return rc;
  }
  RemoveSent(name, "SendAll");
  return rc;
}

void FeatureUsageSender::SendByPartial(const oru::string8_t& name, uint32_t limit, uint32_t* size_out) {
  std::lock_guard hold(m_lock);
  if (!m_ready) {
    Trace(700, "SendByPartial: Is not ready statistics module");
    return;
  }
  uint32_t size = m_store->GetStatisticsSize(name);
  while (limit <= size) {
    bl_storage::FeatureUsageStatisticsActions actions;
    if (!m_store->GetStatistics(name, &actions)) {
      Trace(300, "SendByPartial: feature is missed, featureName=" + Quoted(name));
      break;
    }
    size_t taken = 0;
    uint64_t running = 0;
    while (taken < actions.actions.size() && running + actions.actions[taken].size() <= limit) {
      running += actions.actions[taken].size();
      ++taken;
    }
    // A first text longer than the limit goes alone, or the loop would
    // never shrink the store.
    if (taken == 0 && !actions.actions.empty()) taken = 1;
    const uint32_t sent_length = StoredLength(actions, taken);
    actions.actions.resize(taken);
    const oru::result_t rc = SendActions(actions);
    if (rc < 0) {
      Trace(300, "SendByPartial: error on send of statistics, result=" + HexResult(rc));
      break;
    }
    const uint32_t before = size;
    m_store->RemoveSentStatistics(name, limit < sent_length ? sent_length : limit, &size);
    if (size == 0) RemoveSent(name, "SendByPartial");
    if (size >= before) break;  // nothing was removed: stop rather than send it again
  }
  if (size_out != nullptr) *size_out = size;
}

void FeatureUsageSender::ResendOldData() {
  std::lock_guard hold(m_lock);
  if (!m_ready) {
    Trace(700, "ResendOldData: Is not ready statistics module");
    return;
  }
  oru::vector_t<oru::string8_t> names;
  m_store->GetStatisticsFeatures(&names);
  for (const oru::string8_t& name : names) {
    const Policy policy = ReadPolicy(name);
    if (!policy.has_settings) Trace(700, "Not need skip send statistics, name=" + Quoted(name));
    if (policy.skip_by_startup) {
      Trace(700, "ResendOldData: ckip send of statistics, name=" + Quoted(name));
      continue;
    }
    if (!policy.has_settings) Trace(700, "Not need send by partial statistics, name=" + Quoted(name));
    if (policy.by_partial) {
      Trace(700, "ResendOldData: send by partial statistics, name=" + Quoted(name));
      uint32_t size = 0;
      SendByPartial(name, policy.partial_limit, &size);
      continue;
    }
    const oru::result_t rc = SendAll(name);
    Trace(700, "ResendOldData: send with rc=" + HexResult(rc));
  }
}

void FeatureUsageSender::SendByTimeout() {
  std::lock_guard hold(m_lock);
  if (!m_ready) {
    Trace(700, "SendByTimeout: Is not ready statistics module");
    return;
  }
  oru::vector_t<oru::string8_t> names;
  m_store->GetStatisticsFeatures(&names);
  for (const oru::string8_t& name : names) {
    const Policy policy = ReadPolicy(name);
    if (!policy.has_settings) Trace(700, "Not need send by timeout statistics, name=" + Quoted(name));
    if (!policy.by_timeout) continue;
    if (policy.by_partial) {
      Trace(700, "SendByTimeout: send by partial statistics, name=" + Quoted(name));
      uint32_t size = 0;
      SendByPartial(name, policy.partial_limit, &size);
    }
    const oru::result_t rc = SendAll(name);
    Trace(700, "SendByTimeout: send with rc=" + HexResult(rc));
  }
}

oru::result_t FeatureUsageSender::AddAction(const oru::string8_t& name, const oru::string8_t& text) {
  std::lock_guard hold(m_lock);
  try {
    uint32_t total = 0;
    m_store->AddStatistics(name, text, &total);
    // Declined sends keep data: the oldest texts give way at the cap.
    while (total > kMaxStoredBytes) {
      bl_storage::FeatureUsageStatisticsActions actions;
      if (!m_store->GetStatistics(name, &actions) || actions.actions.size() < 2) break;
      const uint32_t before = total;
      m_store->RemoveSentStatistics(name, static_cast<uint32_t>(actions.actions[0].size()), &total);
      Trace(300, "Stored statistics exceed " + std::to_string(kMaxStoredBytes) +
                     " bytes, the oldest action dropped, name=" + Quoted(name));
      if (total >= before) break;
    }
    return oru::sOk;
  } catch (...) {
    return 1;
  }
}

}  // namespace statistics::feature_usage
