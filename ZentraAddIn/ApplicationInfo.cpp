/*
 * Reads and writes the add-in's settings file one value at a time, loading the whole ini file on
 * every call and saving it again at once on every write. The command-bar position and the
 * per-command prompt flags are built from these single-value calls, under the "cmdbarpos" and
 * "prompt" sections.
 */
#include "ApplicationInfo.h"

#include "AddInPath.h"
#include "IniFile.h"

namespace {

const char* const kCmdBarSection = "cmdbarpos";
const char* const kPromptSection = "prompt";

}  // namespace

CApplicationInfo::CApplicationInfo(std::string fileName) : fileName_(std::move(fileName)) {
  if (fileName_.empty()) fileName_ = GetAddInDataDir() + "Tavrin_OutlookAddin.ini";
}

int CApplicationInfo::ReadInt(const std::string& section, const std::string& key, int def) const {
  TIniFile ini;
  // A read leaves a bad file where it is, and the value then falls back to def.
  ini.LoadFromFile(fileName_, TIniBadFilePolicy::LeaveInPlace);
  return ini.ReadInteger(section, key, def);
}

bool CApplicationInfo::WriteInt(const std::string& section, const std::string& key, int value) {
  TIniFile ini;
  // A file that cannot be read is not overwritten: its other values may be
  // all the user has.
  if (ini.LoadFromFile(fileName_, TIniBadFilePolicy::KeepAside) == TIniLoadResult::Unreadable) ini.Clear();
  ini.WriteInteger(section, key, value);
  return ini.SaveToFile(fileName_);
}

TCmdBarPos CApplicationInfo::ReadCmdBarPos() const {
  TCmdBarPos defaults;
  TCmdBarPos pos;
  pos.Position = ReadInt(kCmdBarSection, "Position", defaults.Position);
  pos.Rowindex = ReadInt(kCmdBarSection, "Rowindex", defaults.Rowindex);
  pos.Top = ReadInt(kCmdBarSection, "Top", defaults.Top);
  pos.Left = ReadInt(kCmdBarSection, "Left", defaults.Left);
  pos.Visible = ReadInt(kCmdBarSection, "Visible", defaults.Visible ? 1 : 0) != 0;
  return pos;
}

bool CApplicationInfo::WriteCmdBarPos(const TCmdBarPos& pos) {
  bool ok = WriteInt(kCmdBarSection, "Position", pos.Position);
  // Each write is tried even after an earlier one failed; the write comes before && ok, so the
  // result is false if any of the five failed.
  ok = WriteInt(kCmdBarSection, "Top", pos.Top) && ok;
  ok = WriteInt(kCmdBarSection, "Left", pos.Left) && ok;
  ok = WriteInt(kCmdBarSection, "Rowindex", pos.Rowindex) && ok;
  return WriteInt(kCmdBarSection, "Visible", pos.Visible ? 1 : 0) && ok;
}

bool CApplicationInfo::ReadPrompt(const std::string& command) const {
  // A missing key reads as 1, so both commands ask until the user turns the prompt off.
  return ReadInt(kPromptSection, command, 1) != 0;
}

bool CApplicationInfo::WritePrompt(const std::string& command, bool ask) {
  return WriteInt(kPromptSection, command, ask ? 1 : 0);
}
