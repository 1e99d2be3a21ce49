// The ribbon documents the add-in hands to the mail program: the main
// window's tab with the start button and the mail item's context menu
// (203), and the start-button group of the read (205) and compose (206)
// windows. Placeholders ("$Key$") are filled from the add-in's texts.
#pragma once

#include <string>

constexpr int kRibbonExplorer = 203;
constexpr int kRibbonMailRead = 205;
constexpr int kRibbonMailCompose = 206;

// The document with its placeholders filled in the user-interface
// language (UTF-8); empty for an unknown resource id.
std::string GetRibbonXml(int resourceId);
// The document for a ribbon id ("Microsoft.Outlook.Explorer",
// "Microsoft.Outlook.Mail.Read", "Microsoft.Outlook.Mail.Compose"); empty
// for any other id (no document).
std::string GetCustomUI(const std::string& ribbonId);
// `text` with ", &, ', < and > written as XML entities.
std::string EscapeXmlText(const std::string& text);
