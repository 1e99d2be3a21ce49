/*
 * Runs a two-step key handshake for each (user, device) and builds each XML answer. Answer creates
 * or finds the device's key pair. A request without a key gets a temporary key plus the policy
 * document. Returning that key with Status 1 swaps it for a final key. IsValid and WasProvisioned
 * read only the final key. One counter serves all devices, so no two keys issued in a run are
 * equal.
 */
#include "SimProvisioning.h"

#include <pugixml.hpp>
#include <sstream>

#include "LogFile.h"

namespace sim {

namespace {

// Provision statuses: 1 success, 2 protocol error; Policy statuses: 1
// success, 3 unknown policy type, 5 the device acknowledged another key.
constexpr int kSuccess = 1;
constexpr int kProtocolError = 2;
constexpr int kUnknownPolicyType = 3;
constexpr int kWrongPolicyKey = 5;

// The policy a strict company server hands out: device lock, encryption and
// no simple passwords, none of which a desktop contact reader can apply.
constexpr const char* kPolicySettings[][2] = {
    {"DevicePasswordEnabled", "1"},          {"AlphanumericDevicePasswordRequired", "0"},
    {"PasswordRecoveryEnabled", "0"},        {"DeviceEncryptionEnabled", "1"},
    {"AttachmentsEnabled", "1"},             {"MinDevicePasswordLength", "4"},
    {"MaxInactivityTimeDeviceLock", "900"},  {"MaxDevicePasswordFailedAttempts", "8"},
    {"AllowSimpleDevicePassword", "0"},      {"DevicePasswordExpiration", "0"},
    {"DevicePasswordHistory", "0"},
};

// The Policies block is written only when status is kSuccess, so a protocol error answer holds
// Status alone; an empty key leaves PolicyKey out, and withPolicy adds the settings table.
std::string ProvisionAnswerXml(int status, int policyStatus, const std::string& key, bool withPolicy) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Provision");
  root.append_attribute("xmlns") = "Provision:";
  root.append_child("Status").text().set(std::to_string(status).c_str());
  if (status == kSuccess) {
    pugi::xml_node policy = root.append_child("Policies").append_child("Policy");
    policy.append_child("PolicyType").text().set(kSimPolicyType);
    policy.append_child("Status").text().set(std::to_string(policyStatus).c_str());
    if (!key.empty()) policy.append_child("PolicyKey").text().set(key.c_str());
    if (withPolicy) {
      pugi::xml_node settings = policy.append_child("Data").append_child("EASProvisionDoc");
      for (const auto& setting : kPolicySettings) settings.append_child(setting[0]).text().set(setting[1]);
    }
  }
  std::ostringstream out;
  // The declaration and DOCTYPE are written by hand and pugixml is told to skip its own
  // declaration, so the raw, unindented body follows these two lines exactly.
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">\n";
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

}  // namespace

std::string TSimProvisioning::Answer(const pugi::xml_node& provision, const std::string& user,
                                     const std::string& deviceId) {
  pugi::xml_node policy = provision.child("Policies").child("Policy");
  if (!policy) return ProvisionAnswerXml(kProtocolError, 0, "", false);
  if (std::string(policy.child("PolicyType").text().as_string()) != kSimPolicyType)
    return ProvisionAnswerXml(kSuccess, kUnknownPolicyType, "", false);
  // operator[] creates an empty entry for a device seen for the first time, so even a rejected
  // request leaves a record; WasProvisioned stays false until a final key exists.
  TDeviceKeys& keys = devices_[{user, deviceId}];
  std::string acknowledged = policy.child("PolicyKey").text().as_string();
  if (acknowledged.empty()) {
    // The first key handed out is 1001; repeating the first step replaces the temporary key, so
    // only the latest one can be acknowledged.
    keys.temporary = std::to_string(++next_);
    LogInfo("ActiveSync: Provision hands the policy to " + user + "/" + deviceId);
    return ProvisionAnswerXml(kSuccess, kSuccess, keys.temporary, true);
  }
  // A matching key with a Status other than 1 is also refused. Once the handshake is done the
  // temporary key is empty, and no non-empty key matches it, so any later acknowledgement lands
  // here.
  if (acknowledged != keys.temporary || std::string(policy.child("Status").text().as_string()) != "1") {
    LogInfo("ActiveSync: Provision acknowledgement with a wrong key from " + user + "/" + deviceId);
    return ProvisionAnswerXml(kSuccess, kWrongPolicyKey, "", false);
  }
  // Clearing the temporary key makes the acknowledgement single-use, and overwriting the final key
  // makes IsValid refuse the previous one.
  keys.temporary.clear();
  keys.final = std::to_string(++next_);
  LogInfo("ActiveSync: Provision done for " + user + "/" + deviceId);
  return ProvisionAnswerXml(kSuccess, kSuccess, keys.final, false);
}

bool TSimProvisioning::IsValid(const std::string& user, const std::string& deviceId,
                               const std::string& policyKey) const {
  auto found = devices_.find({user, deviceId});
  return found != devices_.end() && !found->second.final.empty() && found->second.final == policyKey;
}

bool TSimProvisioning::WasProvisioned(const std::string& user, const std::string& deviceId) const {
  auto found = devices_.find({user, deviceId});
  return found != devices_.end() && !found->second.final.empty();
}

}  // namespace sim
