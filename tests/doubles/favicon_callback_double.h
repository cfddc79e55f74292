// A double of the caller's favicon callback: records what was delivered,
// the links it was asked to choose from and the failures, and lets a test
// wait for an outcome. Its SelectFavicon answers a chosen code and link.
// Not part of the module object count.
//
// The test owns the double; Release never deletes it. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform_utils/public/favicon_service.h"
#include "runtime/object_impl.h"

namespace oru::test {

class FaviconCallbackDouble : public UncountedObjectImpl<IFaviconCallback> {
 public:
  struct Delivered {
    std::string type;
    std::optional<std::pair<uint32_t, uint32_t>> size;
    std::string url;
    std::string bytes;
  };

  result_t OnFaviconDownloaded(const FaviconInfo* info, const FaviconBytes* bytes) override {
    Delivered d{std::string(info->type.data(), info->type.size()), info->size,
                std::string(info->url.data(), info->url.size()),
                std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size())};
    std::lock_guard lock(m_mutex);
    m_delivered.push_back(std::move(d));
    m_changed.notify_all();
    return 0;
  }
  result_t SelectFavicon(const FaviconInfoList* links, FaviconInfo* chosen) override {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> urls;
    for (const FaviconInfo& link : *links) urls.emplace_back(link.url.data(), link.url.size());
    m_selections.push_back(urls);
    if (m_select_result == 0 && m_select_index < links->size()) *chosen = (*links)[m_select_index];
    return m_select_result;
  }
  result_t OnFaviconFailed(result_t code) override {
    std::lock_guard lock(m_mutex);
    m_failures.push_back(code);
    m_changed.notify_all();
    return 0;
  }

  // SelectFavicon answers `result`, choosing the link at `index` when 0.
  void SetSelection(result_t result, uint32_t index = 0) {
    std::lock_guard lock(m_mutex);
    m_select_result = result;
    m_select_index = index;
  }
  // Blocks until something was delivered or a failure reported.
  void AwaitOutcome() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_delivered.empty() || !m_failures.empty(); });
  }
  std::vector<Delivered> Deliveries() const {
    std::lock_guard lock(m_mutex);
    return m_delivered;
  }
  std::vector<result_t> Failures() const {
    std::lock_guard lock(m_mutex);
    return m_failures;
  }
  std::vector<std::vector<std::string>> Selections() const {
    std::lock_guard lock(m_mutex);
    return m_selections;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Delivered> m_delivered;
  std::vector<result_t> m_failures;
  std::vector<std::vector<std::string>> m_selections;
  result_t m_select_result = static_cast<result_t>(0x80000001);
  uint32_t m_select_index = 0;
};

}  // namespace oru::test
