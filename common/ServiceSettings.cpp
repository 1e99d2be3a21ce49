#include "ServiceSettings.h"

#include <fstream>
#include <sstream>

#include "IniFile.h"

namespace {

struct TKeyField {
  const char* key;
  std::string TServiceSettings::*field;
  bool emptyMeansNone;
};

const TKeyField kKeys[] = {
    {"ActiveSyncHost", &TServiceSettings::ActiveSyncHost, false},
    {"UpdateHost", &TServiceSettings::UpdateHost, false},
    {"WebHost", &TServiceSettings::WebHost, false},
    {"HelpUrl", &TServiceSettings::HelpUrl, false},
    {"PromoUrl", &TServiceSettings::PromoUrl, false},
    {"CaFile", &TServiceSettings::CaFile, true},
    {"UpdatePublicKey", &TServiceSettings::UpdatePublicKey, true},
    {"ConsumerDomains", &TServiceSettings::ConsumerDomains, false},
    {"MakerDomains", &TServiceSettings::MakerDomains, false},
    {"AccountKey", &TServiceSettings::AccountKey, false},
    {"DefaultKey", &TServiceSettings::DefaultKey, false},
};

}  // namespace

void ReadServiceSettings(const TIniFile& ini, TServiceSettings& settings) {
  for (const TKeyField& k : kKeys) {
    std::string value;
    if (!ini.FindValue(kServiceSection, k.key, value)) continue;
    if (value.empty() && !k.emptyMeansNone) continue;
    settings.*k.field = value;
  }
}

void WriteServiceSettings(TIniFile& ini, const TServiceSettings& settings) {
  for (const TKeyField& k : kKeys) ini.WriteString(kServiceSection, k.key, settings.*k.field);
}

TServiceSettings LoadServiceSettings(const std::string& iniPath) {
  TServiceSettings settings;
  TIniFile ini;
  if (ini.LoadFromFile(iniPath, TIniBadFilePolicy::LeaveInPlace) == TIniLoadResult::Loaded)
    ReadServiceSettings(ini, settings);
  return settings;
}

std::vector<std::string> SplitDomainList(const std::string& joined) {
  std::vector<std::string> items;
  size_t pos = 0;
  while (pos <= joined.size()) {
    size_t semi = joined.find(';', pos);
    if (semi == std::string::npos) semi = joined.size();
    size_t b = pos, e = semi;
    while (b < e && (joined[b] == ' ' || joined[b] == '\t')) ++b;
    while (e > b && (joined[e - 1] == ' ' || joined[e - 1] == '\t')) --e;
    if (e > b) items.push_back(joined.substr(b, e - b));
    pos = semi + 1;
  }
  return items;
}

std::string FirstConsumerDomain(const TServiceSettings& settings) {
  std::vector<std::string> domains = SplitDomainList(settings.ConsumerDomains);
  if (!domains.empty()) return domains.front();
  return SplitDomainList(TServiceSettings().ConsumerDomains).front();
}

std::string ResolvePublicKeyPem(const std::string& setting) {
  if (setting.empty()) return {};
  if (setting.rfind("-----BEGIN", 0) == 0) {
    std::string pem;
    for (size_t i = 0; i < setting.size(); ++i) {
      if (setting[i] == '\\' && i + 1 < setting.size() && setting[i + 1] == 'n') {
        pem += '\n';
        ++i;
      } else {
        pem += setting[i];
      }
    }
    if (pem.back() != '\n') pem += '\n';
    return pem;
  }
  std::ifstream in(setting, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
