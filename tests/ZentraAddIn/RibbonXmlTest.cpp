// The add-in's texts by language, the version rule, and the ribbon documents
// read back by an XML parser.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "AddInText.h"
#include "RibbonXml.h"

namespace {

// The chosen language is shared state set through SetAddInLanguage, so TearDown puts English back
// and no test's choice reaches the next one.
class ZentraAddInTextTest : public ::testing::Test {
 protected:
  void TearDown() override { SetAddInLanguage(kLangEnglish); }
};

TEST_F(ZentraAddInTextTest, LanguageChoiceAndTexts) {
  // kept is what GetAddInLanguage reports after the set. For 1031, which has no texts of its own
  // here, both the reported language and the texts fall back to 1033.
  struct TCase {
    int languageId;
    int kept;
    std::string report, start, question;
  };
  const TCase cases[] = {
      {2052, 2052, "举报垃圾邮件(&T)", "启动Tavrin", "您确定撤回该邮件吗？\r\n服务器将会发送后续邮件通知您撤回的结果。\r\n\r\n撤回邮件的主题为："},
      {1033, 1033, "Repor&t Spam", "Start Tavrin",
       "Are you sure to recall this mail?\r\nThe server will send you an e-mail of recall status later.\r\nMail "
       "subject : "},
      {1031, 1033, "Repor&t Spam", "Start Tavrin",
       "Are you sure to recall this mail?\r\nThe server will send you an e-mail of recall status later.\r\nMail "
       "subject : "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.languageId);
    SetAddInLanguage(c.languageId);
    EXPECT_EQ(GetAddInLanguage(), c.kept);
    EXPECT_EQ(GetAddInText(atReportCommand), c.report);
    EXPECT_EQ(GetAddInText(atStartButtonLabel), c.start);
    EXPECT_EQ(GetAddInText(atRecallQuestion), c.question);
    // Ids 0, 27, -1 and 1000 lie outside the text table, and each yields the fixed string "lang
    // error" rather than failing.
    for (int outside : {0, 27, -1, 1000}) EXPECT_EQ(GetAddInText(outside), "lang error") << outside;
  }
}

TEST_F(ZentraAddInTextTest, FailureTextsExistInBothLanguagesAndTakeTheirNumbers) {
  for (int language : {kLangEnglish, kLangChinese}) {
    SCOPED_TRACE(language);
    SetAddInLanguage(language);
    // Every id from atRecallNotTaken through atReportNotMoved must have a real text longer than 20
    // bytes in both languages. The loop relies on these ids being consecutive.
    for (int id = atRecallNotTaken; id <= atReportNotMoved; ++id) {
      EXPECT_NE(GetAddInText(id), "lang error") << id;
      EXPECT_GT(GetAddInText(id).size(), 20u) << id;
    }
    // FillAddInText puts its numbers in place of the numbered markers. The filled partial-recall
    // text must therefore show both 200 and 250 and keep no '%'.
    std::string partly = FillAddInText(GetAddInText(atRecallPartly), 200, 250);
    EXPECT_NE(partly.find("200"), std::string::npos) << partly;
    EXPECT_NE(partly.find("250"), std::string::npos) << partly;
    EXPECT_EQ(partly.find('%'), std::string::npos) << partly;
  }
  SetAddInLanguage(kLangEnglish);
  // %1 is replaced at each of its occurrences, and %3, which has no argument, stays as written.
  // "%1%1" filled with 100 gives two adjacent copies.
  EXPECT_EQ(FillAddInText("%1 of %2, %1 again, %3 stays", 7, 12), "7 of 12, 7 again, %3 stays");
  EXPECT_EQ(FillAddInText("%1%1", 100), "100100");
}

TEST_F(ZentraAddInTextTest, MajorVersionRule) {
  // stoppedEarly is true when the leading number ends on something other than '.' or the string's
  // end, or is too large. served is true for majors up to 14, including 0, and false from 15 on.
  struct TCase {
    const char* version;
    int major;
    bool stoppedEarly;
    bool served;
  };
  const TCase cases[] = {
      {"11.0.8303", 11, false, true},  {"12.0.6425.1000", 12, false, true}, {"14.0.4760.1000", 14, false, true},
      {"15.0.4420.1017", 15, false, false}, {"16", 16, false, false},       {"12a.0", 12, true, true},
      {"x.0", 0, true, true},          {"", 0, false, true},                {".14", 0, false, true},
      {"99999999999999999999.0", 1000000, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.version);
    bool stopped = false;
    int major = ParseOutlookMajorVersion(c.version, &stopped);
    // The sentinel 1000000 marks the overflowing case, where the parsed major only has to exceed
    // 14 and so must be refused.
    if (c.major == 1000000) {
      EXPECT_GT(major, 14);
    } else {
      EXPECT_EQ(major, c.major);
    }
    EXPECT_EQ(stopped, c.stoppedEarly);
    EXPECT_EQ(IsServedOutlookVersion(major), c.served);
  }
}

TEST_F(ZentraAddInTextTest, EscapesTheFiveXmlCharacters) {
  EXPECT_EQ(EscapeXmlText("a\"b&c'd<e>f"), "a&quot;b&amp;c&apos;d&lt;e&gt;f");
  // Non-ASCII text and '$' pass through unchanged, and an empty string stays empty.
  EXPECT_EQ(EscapeXmlText("启动 $x$"), "启动 $x$");
  EXPECT_EQ(EscapeXmlText(""), "");
}

// Attribute `attribute` of the element with `id` (or idMso), parsed.
std::string Attribute(const pugi::xml_document& doc, const std::string& id, const char* attribute) {
  // Finds the first element anywhere in the document whose id or idMso equals the given id. A
  // missing element yields a text that matches no expected value and names the id in the failure.
  pugi::xpath_node node = doc.select_node(("//*[@id='" + id + "' or @idMso='" + id + "']").c_str());
  return node ? node.node().attribute(attribute).value() : "<no element " + id + ">";
}

TEST_F(ZentraAddInTextTest, RibbonDocumentsByRibbonIdAndLanguage) {
  struct TCase {
    const char* ribbonId;
    int languageId;
    const char* nameSpace;
    // {element id, attribute, value}
    std::vector<std::vector<std::string>> expected;
  };
  // The Explorer ribbon must use the 2009 customui namespace and the mail read and compose ribbons
  // the 2006 one, checked on the root element.
  const std::string explorerNs = "http://schemas.microsoft.com/office/2009/07/customui";
  const std::string mailNs = "http://schemas.microsoft.com/office/2006/01/customui";
  const std::vector<std::vector<std::string>> callbacks = {
      {"Button_StartAssistant", "onAction", "OnClickStartAssistantButton14"},
      {"Button_StartAssistant", "getImage", "OnGetStartAssistantButtonImage"},
      {"Button_StartAssistant", "size", "large"}};
  // Appends the three Start button rows that every case shares to each case's own rows.
  auto with = [&](std::vector<std::vector<std::string>> rows) {
    rows.insert(rows.end(), callbacks.begin(), callbacks.end());
    return rows;
  };
  const TCase cases[] = {
      {"Microsoft.Outlook.Explorer", 1033, explorerNs.c_str(),
       with({{"Tab_Tavrin", "label", "Tavrin"},
             {"Group_StartAssistant", "label", " "},
             {"Button_StartAssistant", "label", "Start Tavrin"},
             {"ContextMenuMailItem", "idMso", "ContextMenuMailItem"},
             {"Button_ReportMail", "label", "Repor&t Spam"},
             {"Button_ReportMail", "insertBeforeMso", "Copy"},
             {"Button_ReportMail", "getVisible", "OnGetMailButtonVisable"},
             {"Button_RecallMail", "label", "R&ecall Mail"},
             {"Button_RecallMail", "onAction", "OnClickMailButton"},
             {"Button_RecallMail", "getEnabled", "OnGetMailButtonEnabled"},
             {"separator1", "insertBeforeMso", "Copy"}})},
      {"Microsoft.Outlook.Explorer", 2052, explorerNs.c_str(),
       with({{"Button_StartAssistant", "label", "启动Tavrin"},
             {"Button_ReportMail", "label", "举报垃圾邮件(&T)"},
             {"Button_RecallMail", "label", "撤回邮件(&E)"}})},
      {"Microsoft.Outlook.Mail.Read", 1033, mailNs.c_str(),
       with({{"TabReadMessage", "idMso", "TabReadMessage"}, {"Group_Tavrin", "label", "Tavrin"}})},
      {"Microsoft.Outlook.Mail.Compose", 2052, mailNs.c_str(),
       with({{"TabNewMailMessage", "idMso", "TabNewMailMessage"},
             {"Group_Tavrin", "label", "Tavrin"},
             {"Button_StartAssistant", "label", "启动Tavrin"}})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.ribbonId) + " " + std::to_string(c.languageId));
    SetAddInLanguage(c.languageId);
    std::string xml = GetCustomUI(c.ribbonId);
    // A '$' left anywhere would mean a template placeholder was not replaced.
    EXPECT_EQ(xml.find("$"), std::string::npos) << "every placeholder filled";
    pugi::xml_document doc;
    // A successful parse also shows that inserted labels were escaped; the raw check below finds
    // '&' written as &amp;.
    ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
    EXPECT_EQ(std::string(doc.document_element().name()), "customUI");
    EXPECT_EQ(doc.document_element().attribute("xmlns").value(), std::string(c.nameSpace));
    for (const auto& row : c.expected) EXPECT_EQ(Attribute(doc, row[0], row[1].c_str()), row[2]) << row[0];
  }
  SetAddInLanguage(1033);
  EXPECT_NE(GetCustomUI("Microsoft.Outlook.Explorer").find("label=\"Repor&amp;t Spam\""), std::string::npos);
  // Ribbon ids match exactly and case-sensitively, and an empty or unknown id yields an empty
  // document.
  for (const char* other : {"", "Microsoft.Outlook.Contact", "microsoft.outlook.explorer"})
    EXPECT_EQ(GetCustomUI(other), "") << other;
}

}  // namespace
