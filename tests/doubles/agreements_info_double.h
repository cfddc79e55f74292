// The agreements service's combined view (slot 5) for tests, from a table
// of rows; every other slot answers "not implemented". The test owns it
// (Release never deletes). Not thread-safe: set it up before use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/public/agreements_service.h"
#include "runtime/object_impl.h"

namespace oru::test {

class AgreementsInfoDouble final : public oru::UncountedObjectImpl<::agreements::IAgreementsService> {
 public:
  struct Row {
    const char* id;
    const char* version;
    bool accepted;
    std::u16string path;
  };
  oru::result_t RestoreAcceptanceFacts() override { return oru::eNotImplemented; }
  oru::result_t SaveAcceptanceFact(const ::agreements::AcceptanceFact&) override { return oru::eNotImplemented; }
  oru::result_t GetAgreementsInfo(oru::types::vector_t<::agreements::AgreementInfo>& agreements) override {
    if (answer < 0) return answer;
    for (const Row& row : rows) {
      ::agreements::AgreementInfo info;
      info.m_agreement.id = oru::string8_t(row.id);
      info.m_agreement.version = oru::string8_t(row.version);
      info.m_acceptanceFact.accepted = row.accepted;
      info.m_acceptanceFact.factModiticationDate = time;
      info.m_path = oru::string16_t(row.path.data(), row.path.size());
      agreements.push_back(info);
    }
    return oru::sOk;
  }
  oru::result_t SetAgreementAcceptance(const oru::string8_t&, bool) override { return oru::eNotImplemented; }
  oru::result_t FindAgreementFile(const oru::string16_t&, const oru::string16_t&, const oru::string8_t&,
                                  const oru::string16_t&, oru::string16_t&) override {
    return oru::eNotImplemented;
  }
  oru::result_t IsAccepted(const oru::string8_t&) override { return oru::eNotImplemented; }
  oru::result_t IsAgreementAvailable(const oru::string8_t&) override { return oru::eNotImplemented; }

  std::vector<Row> rows;
  oru::result_t answer = oru::sOk;
  // The acceptance time of every row.
  uint64_t time = 0;

 protected:
  void DeleteThis() override {}
};

}  // namespace oru::test
