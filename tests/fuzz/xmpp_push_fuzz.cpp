// The sender of a pushed XMPP message as the XMPP client logic judges it,
// before any subscriber sees the message. One a line: the sender's jid, the
// server domain, the trusted senders' setting. A jid's resource and the
// letter case of its ASCII letters never change the verdict.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "portal/xmpp_client_logic.h"

namespace {

std::string Line(std::string_view& text) {
  const size_t end = text.find('\n');
  std::string line(text.substr(0, end));
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

std::string Upper(std::string text) {
  for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

}  // namespace

ZTR_FUZZ_TARGET(xmpp_push) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string jid = Line(text);
  const std::string domain = Line(text);
  const std::string trusted(text);
  const bool verdict = hbx::xmpp::IsTrustedSender(jid, domain, trusted);
  const std::string bare = jid.substr(0, jid.find('/'));
  if (verdict && bare.empty()) std::abort();
  if (verdict && domain.empty() && trusted.find_first_not_of(" \t;") == std::string::npos) std::abort();
  if (hbx::xmpp::IsTrustedSender(Upper(jid), domain, trusted) != verdict) std::abort();
  if (hbx::xmpp::IsTrustedSender(bare + "/resource", domain, trusted) != verdict) std::abort();
  return 0;
}
