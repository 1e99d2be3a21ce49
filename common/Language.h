// The user-visible texts of the tray program and TavrinBook, from
// "zhCN.lng" or "enUS.lng" next to the program (chosen once, at first use,
// by GetLangFileName). The files are UTF-8 INI texts: one section per window
// class or fixed section ("Define", "AppInit"), one "key=text" line per
// text; one pair of matching quotes around a text is dropped, so a text can
// keep blanks at its ends. The program never writes them.
#pragma once

#include <string>

// The text of `key` in `section` as valid UTF-8 (bytes that are not UTF-8
// become U+FFFD). A missing text gives "Lang:" + section + ":" + key; an
// empty one gives the key itself.
std::string GetLangText(const std::string& section, const std::string& key);
// The text exactly as the file holds it; the key itself when missing.
std::string GetLangTextRaw(const std::string& section, const std::string& key);

// Reads the texts from another file from now on (tests, tools, and programs
// whose language files live elsewhere). An empty name goes back to
// GetLangFileName() at the next lookup.
void SetLangFileName(const std::string& fileName);
// The file the texts come from (chooses it when not yet chosen).
std::string GetActiveLangFileName();

// Replaces every byte sequence that is not valid UTF-8 by U+FFFD.
std::string SanitizeUtf8(const std::string& text);
