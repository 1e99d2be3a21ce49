/*
 * Builds the Provision request text and reads the server's Provision answer out of a parsed
 * pugixml document. ProvisionRequestXml puts one Policy element after the XML declaration and the
 * ActiveSync DOCTYPE. With no key it names only the policy type; with a key it also carries the
 * escaped key and Status 1. ReadProvisionAnswer fills a TProvisionAnswer from the Provision root,
 * and DescribePolicySettings joins the settings it collected into one log line.
 */
#include "ActiveSyncProvisioning.h"

#include <cstdlib>

namespace {

// A root other than Sync is only encoded with the ActiveSync DOCTYPE in front.
constexpr const char* kProvisionHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">";

// Only &, < and > are replaced, because the key only ever lands in element content.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Returns -1 for a missing element, for text with no number or with anything after it, and for
// values outside -1..2147483647. strtol skips leading white space, so " 2" gives 2, while "2 " and
// "2x" give -1.
int IntOf(const pugi::xml_node& node) {
  if (!node) return -1;
  const char* text = node.text().as_string();
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < -1 || value > 0x7fffffff) return -1;
  return static_cast<int>(value);
}

}  // namespace

std::string ProvisionRequestXml(const std::string& temporaryKey) {
  std::string policy = std::string("<PolicyType>") + kProvisionPolicyType + "</PolicyType>";
  if (!temporaryKey.empty()) policy += "<PolicyKey>" + Escape(temporaryKey) + "</PolicyKey><Status>1</Status>";
  return std::string(kProvisionHead) + "<Provision xmlns=\"Provision:\"><Policies><Policy>" + policy +
         "</Policy></Policies></Provision>";
}

bool ReadProvisionAnswer(const pugi::xml_document& doc, TProvisionAnswer& answer) {
  // The answer is reset first, so a false return leaves the defaults and no values of an earlier
  // answer.
  answer = TProvisionAnswer();
  pugi::xml_node root = doc.child("Provision");
  if (!root) return false;
  answer.status = IntOf(root.child("Status"));
  answer.remoteWipe = static_cast<bool>(root.child("RemoteWipe"));
  pugi::xml_node policy = root.child("Policies").child("Policy");
  answer.policyStatus = IntOf(policy.child("Status"));
  answer.policyKey = policy.child("PolicyKey").text().as_string();
  for (pugi::xml_node setting : policy.child("Data").child("EASProvisionDoc").children()) {
    if (setting.type() != pugi::node_element) continue;
    std::string value = setting.text().as_string();
    // Lists (allowed or blocked programs) are named by their entries' count.
    if (setting.first_child() && setting.first_child().type() == pugi::node_element)
      value = std::to_string(std::distance(setting.children().begin(), setting.children().end())) + " entries";
    answer.settings.emplace_back(setting.name(), value);
  }
  return true;
}

std::string DescribePolicySettings(const TProvisionAnswer& answer) {
  std::string text;
  for (const auto& [name, value] : answer.settings) text += (text.empty() ? "" : ", ") + name + "=" + value;
  return text.empty() ? "(none)" : text;
}
