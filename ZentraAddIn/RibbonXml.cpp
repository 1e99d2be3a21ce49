/*
 * Builds the ribbon XML documents for the mail program. There are two templates, one for the main
 * window and one shared by the read and compose windows. Their "$key$" placeholders are replaced
 * by add-in texts or fixed values, each escaped for XML. GetCustomUI maps a ribbon id to a
 * resource id, GetRibbonXml picks the template and the placeholder table, and FillPlaceholders
 * does the replacement.
 */
#include "RibbonXml.h"

#include <iterator>

#include "AddInText.h"

namespace {

// The main-window document holds a custom tab with the start button. It also puts the report and
// recall buttons, which share one click handler, before the built-in Copy entry of the mail item's
// context menu.
const char* const kExplorerXml = R"(<customUI xmlns="http://schemas.microsoft.com/office/2009/07/customui">
  <ribbon>
    <tabs>
      <tab id="Tab_Tavrin" label="$TabLabel_Tavrin$">
        <group id="Group_StartAssistant" label=" ">
          <button id="Button_StartAssistant" size="large" label="$ButtonLabel_StartAssistant$"
                  onAction="OnClickStartAssistantButton14" getImage="OnGetStartAssistantButtonImage"/>
        </group>
      </tab>
    </tabs>
  </ribbon>
  <contextMenus>
    <contextMenu idMso="ContextMenuMailItem">
      <button id="Button_ReportMail" insertBeforeMso="Copy" label="$ButtonLabel_ReportMail$"
              onAction="OnClickMailButton" getEnabled="OnGetMailButtonEnabled" getVisible="OnGetMailButtonVisable"/>
      <button id="Button_RecallMail" insertBeforeMso="Copy" label="$ButtonLabel_RecallMail$"
              onAction="OnClickMailButton" getEnabled="OnGetMailButtonEnabled" getVisible="OnGetMailButtonVisable"/>
      <menuSeparator id="separator1" insertBeforeMso="Copy"/>
    </contextMenu>
  </contextMenus>
</customUI>
)";

// The read and compose windows: the same group in the window's built-in tab.
const char* const kMailWindowXml = R"(<customUI xmlns="http://schemas.microsoft.com/office/2006/01/customui">
  <ribbon>
    <tabs>
      <tab idMso="$TabMso$">
        <group id="Group_Tavrin" label="$GroupLabel_Tavrin$">
          <button id="Button_StartAssistant" size="large" label="$ButtonLabel_StartAssistant$"
                  onAction="OnClickStartAssistantButton14" getImage="OnGetStartAssistantButtonImage"/>
        </group>
      </tab>
    </tabs>
  </ribbon>
</customUI>
)";

struct TPlaceholder {
  const char* key;
  int textId;  // 0: `fixed` instead
  const char* fixed;
};

// Replaces every "$key$" of `keys`; other "$" signs stay as they are.
std::string FillPlaceholders(const std::string& document, const TPlaceholder* keys, size_t count) {
  std::string out;
  size_t pos = 0;
  while (pos < document.size()) {
    size_t open = document.find('$', pos);
    size_t close = open == std::string::npos ? std::string::npos : document.find('$', open + 1);
    // With no closing "$" left, the loop stops, and the tail, lone "$" included, is copied
    // unchanged below.
    if (close == std::string::npos) break;
    std::string key = document.substr(open + 1, close - open - 1);
    const TPlaceholder* match = nullptr;
    for (size_t i = 0; i < count; ++i)
      if (key == keys[i].key) match = &keys[i];
    out.append(document, pos, open - pos);
    if (!match) {
      out += '$';
      // An unknown key keeps its opening "$", and scanning resumes right after it, so its closing
      // "$" may open the next key. For example, "a $5 and $TabMso$" keeps "a $5 and " and still
      // fills TabMso.
      pos = open + 1;
      continue;
    }
    // Values are escaped because they land inside attribute values; the template text around them
    // is copied as it is.
    out += EscapeXmlText(match->textId ? GetAddInText(match->textId) : std::string(match->fixed));
    pos = close + 1;
  }
  out.append(document, pos, std::string::npos);
  return out;
}

}  // namespace

std::string EscapeXmlText(const std::string& text) {
  std::string out;
  // Reserves the unescaped size, since entities only make the result longer.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string GetRibbonXml(int resourceId) {
  if (resourceId == kRibbonExplorer) {
    const TPlaceholder keys[] = {{"ButtonLabel_StartAssistant", atStartButtonLabel, nullptr},
                                 {"TabLabel_Tavrin", atTabLabel, nullptr},
                                 {"ButtonLabel_ReportMail", atReportCommand, nullptr},
                                 {"ButtonLabel_RecallMail", atRecallCommand, nullptr}};
    return FillPlaceholders(kExplorerXml, keys, std::size(keys));
  }
  if (resourceId == kRibbonMailRead || resourceId == kRibbonMailCompose) {
    const TPlaceholder keys[] = {
        {"ButtonLabel_StartAssistant", atStartButtonLabel, nullptr},
        {"GroupLabel_Tavrin", atGroupLabel, nullptr},
        {"TabMso", 0, resourceId == kRibbonMailRead ? "TabReadMessage" : "TabNewMailMessage"}};
    return FillPlaceholders(kMailWindowXml, keys, std::size(keys));
  }
  return "";
}

std::string GetCustomUI(const std::string& ribbonId) {
  if (ribbonId == "Microsoft.Outlook.Explorer") return GetRibbonXml(kRibbonExplorer);
  if (ribbonId == "Microsoft.Outlook.Mail.Read") return GetRibbonXml(kRibbonMailRead);
  if (ribbonId == "Microsoft.Outlook.Mail.Compose") return GetRibbonXml(kRibbonMailCompose);
  return "";
}
