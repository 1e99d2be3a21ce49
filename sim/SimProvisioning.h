// Device provisioning as servers that enforce a device policy do it
// (protocol 12.0, policy type "MS-EAS-Provisioning-WBXML"): a device asks for
// the policy and gets it with a temporary key, acknowledges it with that key
// and Status 1, and gets the key that later requests must carry as
// X-MS-PolicyKey. Only the last key issued to a device is valid.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace pugi {
class xml_node;
}

namespace sim {

constexpr const char* kSimPolicyType = "MS-EAS-Provisioning-WBXML";

class TSimProvisioning {
 public:
  // The answer (XML) to a Provision request of (user, device). Not locked:
  // the caller serialises.
  std::string Answer(const pugi::xml_node& provision, const std::string& user, const std::string& deviceId);
  // True when `policyKey` is the key in force for (user, device).
  bool IsValid(const std::string& user, const std::string& deviceId, const std::string& policyKey) const;
  // True when the device was provisioned once (a stale key then means "policy
  // refreshed", a missing one "not provisioned").
  bool WasProvisioned(const std::string& user, const std::string& deviceId) const;

 private:
  struct TDeviceKeys {
    std::string temporary;  // handed out with the policy, until acknowledged
    std::string final;      // in force
  };
  std::map<std::pair<std::string, std::string>, TDeviceKeys> devices_;
  unsigned long long next_ = 1000;
};

}  // namespace sim
