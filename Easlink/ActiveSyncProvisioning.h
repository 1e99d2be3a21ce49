// The Provision documents of protocol 12.0: the request for the device
// policy (policy type "MS-EAS-Provisioning-WBXML"), its acknowledgement and
// the reading of the server's answers. TASConnection runs the exchange when
// a server asks for it (HTTP 449 or Status 142-144).
#pragma once

#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

constexpr const char* kProvisionPolicyType = "MS-EAS-Provisioning-WBXML";

// The Provision request. Without a key: the first step, asking for the
// policy. With the temporary key the server gave: the acknowledgement,
// Status 1 (the policy is accepted).
std::string ProvisionRequestXml(const std::string& temporaryKey = "");

struct TProvisionAnswer {
  int status = -1;        // Provision/Status
  int policyStatus = -1;  // Provision/Policies/Policy/Status
  std::string policyKey;  // Provision/Policies/Policy/PolicyKey
  // The settings of the EASProvisionDoc, name and text, in document order.
  std::vector<std::pair<std::string, std::string>> settings;
  bool remoteWipe = false;  // the answer asked the device to wipe itself
};

// Reads a Provision answer; false when the document is no Provision answer.
bool ReadProvisionAnswer(const pugi::xml_document& doc, TProvisionAnswer& answer);

// "name=value, ..." of the settings for the log; "(none)" when empty.
std::string DescribePolicySettings(const TProvisionAnswer& answer);
