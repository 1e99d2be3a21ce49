// The add-in's own settings file, "Tavrin_OutlookAddin.ini" in the data
// folder: the stored place of the main window's command bar and whether to
// ask before a recall or a report. Every read goes to the file with a
// default; every write goes to the file at once (decimal text).
#pragma once

#include <string>

// Where the command bar was (Office bar position, row index, pixels).
struct TCmdBarPos {
  int Position = 1;  // top
  int Rowindex = 5;
  int Top = 0;
  int Left = 0;
  bool Visible = true;
  bool operator==(const TCmdBarPos&) const = default;
};

class CApplicationInfo {
 public:
  // `fileName` empty: "Tavrin_OutlookAddin.ini" in the data folder (made when missing).
  explicit CApplicationInfo(std::string fileName = "");

  const std::string& FileName() const { return fileName_; }
  // A missing value, or one that is not a number, gives `def`.
  int ReadInt(const std::string& section, const std::string& key, int def) const;
  // False when the file cannot be written (the value is then lost).
  bool WriteInt(const std::string& section, const std::string& key, int value);

  TCmdBarPos ReadCmdBarPos() const;
  bool WriteCmdBarPos(const TCmdBarPos& pos);
  // Whether to ask before a recall ("recall") or a report ("report").
  bool ReadPrompt(const std::string& command) const;
  bool WritePrompt(const std::string& command, bool ask);

 private:
  std::string fileName_;
};
