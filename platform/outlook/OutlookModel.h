// The mail program's object model as the code loaded into it sees it: the
// application with its windows (explorers, inspectors), the selection, mail
// items and their recipients, folders, send/receive groups, command bars, the
// ribbon's callbacks and the plug-in connection. Only the members the add-in,
// the address-book helper and the compose-window hook use are here.
//
// Names follow the mail program's own object model without its leading
// underscore (IApplication for _Application, IMailItem for _MailItem, ...).
// Every member answers an HRESULT so that a host can make any read fail;
// "get" members that find nothing answer S_OK with an empty pointer. Texts
// are UTF-8, except MAPI's string properties, which are UTF-16 as stored and
// may be malformed. Indexes are 1-based, as in the mail program.
//
// Events follow connection points: a source takes a sink with Advise, hands
// back a cookie, and calls the sink on the thread that raises the event until
// Unadvise(cookie). A source holds a counted reference to each sink.
#pragma once

#include <cstdint>
#include <string>

#include "Interface.h"
#include "WindowSystem.h"

namespace olk {

class IExplorer;
class IInspector;
class ISelection;
class IMailItem;
class IMAPIFolder;
class INameSpace;
class ICommandBar;
class ICommandBarButton;

// Constants of the object model the add-in uses.
constexpr int32_t olFolderJunk = 23;
constexpr int32_t msoLanguageIDUI = 2;
constexpr int32_t msoBarTop = 1;
constexpr int32_t msoBarLeft = 0;
constexpr int32_t msoControlButton = 1;
constexpr int32_t olTo = 1;
constexpr int32_t olCC = 2;
constexpr int32_t olBCC = 3;

// A window of the mail program (explorers and inspectors answer it).
class IOleWindow : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{D9B9E38B-6984-4837-AB24-491EA70AA945}");
  virtual HRESULT GetWindow(TWindowHandle* window) = 0;
};

// ---- events -------------------------------------------------------------

class IApplicationEvents : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{A034A55F-3675-46B3-95C0-10921D27B7A3}");
  // Before a mail item's context menu shows (2007): the menu's bar.
  virtual void ItemContextMenuDisplay(ICommandBar* commandBar, ISelection* selection) = 0;
};

class IExplorersEvents : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{D4896E5B-F0AC-4985-B0E4-1440A0C260B2}");
  virtual void NewExplorer(IInterface* explorer) = 0;
};

class IInspectorsEvents : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{E5875EBD-C90A-4ED1-A4B5-827D29F0EBD5}");
  virtual void NewInspector(IInterface* inspector) = 0;
};

// The events of one explorer or one inspector.
class IWindowEvents : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{F0CC6533-5EB7-479A-ADAE-4C54FCA84616}");
  virtual void Activate() = 0;
  virtual void Close() = 0;
};

class ICommandBarsEvents : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{A48EF97B-5C5F-4FFE-8BF4-B7FD0D171834}");
  virtual void OnUpdate() = 0;
};

class ICommandBarButtonEvents : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{437F899F-9BA8-4D7E-B492-E4924A2A435B}");
  virtual void Click(ICommandBarButton* button, bool* cancelDefault) = 0;
};

// ---- application and session ---------------------------------------------

class IExplorers : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{9831F518-DC6E-451E-8757-C89AAC59E764}");
  virtual HRESULT Advise(IExplorersEvents* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;
};

class IInspectors : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{EC45A404-E779-4D0B-A1BA-705AD096A9A3}");
  virtual HRESULT Advise(IInspectorsEvents* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;
};

class ISyncObject : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{20D38746-1266-4A12-A234-11EE2F598BAB}");
  virtual HRESULT Start() = 0;
};

class ISyncObjects : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{208FD59E-FC2F-49F3-9AFA-FBF674228256}");
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT Item(int32_t index, TRefPtr<ISyncObject>& item) = 0;
};

class IFolders : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{B11CAA04-9A4E-4174-909D-3B780C11F4A0}");
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT Item(int32_t index, TRefPtr<IMAPIFolder>& folder) = 0;
  // The subfolder of that name (exact); S_OK with none when there is none.
  virtual HRESULT ItemByName(const std::string& name, TRefPtr<IMAPIFolder>& folder) = 0;
};

class IMAPIFolder : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{DD91D73B-333E-4DA9-95EC-432441854F2D}");
  virtual HRESULT get_Name(std::string* name) = 0;
  // "\\Store\Folder\Subfolder".
  virtual HRESULT get_FolderPath(std::string* path) = 0;
  virtual HRESULT get_Folders(TRefPtr<IFolders>& folders) = 0;
};

// The profile's session ("MAPI" namespace).
class INameSpace : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{85ABABD2-1C8E-4A95-8F75-4BA9005F329F}");
  virtual HRESULT get_SyncObjects(TRefPtr<ISyncObjects>& syncObjects) = 0;
  // The stores, each a top folder.
  virtual HRESULT get_Folders(TRefPtr<IFolders>& folders) = 0;
  virtual HRESULT GetDefaultFolder(int32_t kind, TRefPtr<IMAPIFolder>& folder) = 0;
  // The profile's MAPI session, as the address-book helper takes it (0: none).
  virtual HRESULT get_MAPIOBJECT(uintptr_t* session) = 0;
};

class IApplication : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{43C0E462-60CC-485C-9208-ADEBD191E647}");
  // "14.0.4760.1000".
  virtual HRESULT get_Version(std::string* version) = 0;
  // LanguageSettings.LanguageID(kind).
  virtual HRESULT get_LanguageID(int32_t kind, int32_t* languageId) = 0;
  virtual HRESULT get_Explorers(TRefPtr<IExplorers>& explorers) = 0;
  virtual HRESULT get_Inspectors(TRefPtr<IInspectors>& inspectors) = 0;
  virtual HRESULT ActiveExplorer(TRefPtr<IExplorer>& explorer) = 0;
  virtual HRESULT ActiveInspector(TRefPtr<IInspector>& inspector) = 0;
  virtual HRESULT GetNamespace(const std::string& type, TRefPtr<INameSpace>& session) = 0;
  virtual HRESULT Advise(IApplicationEvents* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;
};

// ---- windows --------------------------------------------------------------

class ISelection : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{66BCF194-9A0F-4EB9-B44F-E62D5A9688E2}");
  virtual HRESULT get_Count(int32_t* count) = 0;
  // Any kind of item; ask it for IMailItem.
  virtual HRESULT Item(int32_t index, TRefPtr<IInterface>& item) = 0;
};

class ICommandBars;

// The main window. Answers IOleWindow.
class IExplorer : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{FA5C943C-AFA9-48FC-B1F4-2C482AF62AF9}");
  virtual HRESULT get_Selection(TRefPtr<ISelection>& selection) = 0;
  virtual HRESULT get_CurrentFolder(TRefPtr<IMAPIFolder>& folder) = 0;
  virtual HRESULT get_CommandBars(TRefPtr<ICommandBars>& bars) = 0;
  virtual HRESULT Advise(IWindowEvents* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;
};

// An item window (compose or read). Answers IOleWindow.
class IInspector : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{18DB3DB3-B25C-43E9-B6D3-5A2E793A5131}");
  virtual HRESULT get_Session(TRefPtr<INameSpace>& session) = 0;
  // Any kind of item; ask it for IMailItem.
  virtual HRESULT get_CurrentItem(TRefPtr<IInterface>& item) = 0;
  virtual HRESULT Advise(IWindowEvents* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;
};

// ---- items -----------------------------------------------------------------

class IRecipient : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{967BE6C4-BFB6-4A33-A5A7-FB8447F20C8C}");
  virtual HRESULT get_Address(std::string* address) = 0;
  virtual HRESULT put_Type(int32_t type) = 0;
  virtual HRESULT Resolve(bool* resolved) = 0;
};

class IRecipients : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{54D38D5F-E818-497A-BFFC-4081630CA993}");
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT Item(int32_t index, TRefPtr<IRecipient>& recipient) = 0;
  virtual HRESULT Add(const std::string& name, TRefPtr<IRecipient>& recipient) = 0;
};

// MAPI property tags of the string properties read from a message.
constexpr uint32_t PR_SUBJECT_W = 0x0037001F;
constexpr uint32_t PR_RECEIVED_BY_ADDRTYPE_W = 0x0075001F;
constexpr uint32_t PR_RECEIVED_BY_EMAIL_ADDRESS_W = 0x0076001F;
constexpr uint32_t PR_TRANSPORT_MESSAGE_HEADERS_W = 0x007D001F;
constexpr uint32_t PR_SENDER_ADDRTYPE_W = 0x0C1E001F;
constexpr uint32_t PR_SENDER_EMAIL_ADDRESS_W = 0x0C1F001F;
constexpr HRESULT MAPI_E_NOT_FOUND = static_cast<HRESULT>(0x8004010Fu);
// What the mail program answers on an object that is gone: an item after it
// was moved (its Move answered a new item) or a closed item window.
constexpr HRESULT MAPI_E_OBJECT_DELETED = static_cast<HRESULT>(0x8004010Au);

// A mail item's MAPI message (what its MAPIOBJECT answers).
class IMAPIMessage : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{1532F12A-F06B-483F-A3A0-AF1D032EA52F}");
  // One string property (the read-one-property call); MAPI_E_NOT_FOUND when
  // the message has none.
  virtual HRESULT GetOneProp(uint32_t tag, std::u16string* value) = 0;
};

class IMailItem : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{FBC22D1E-336F-4657-BEA1-51A752568434}");
  virtual HRESULT get_EntryID(std::string* entryId) = 0;
  virtual HRESULT get_ReceivedByName(std::string* name) = 0;
  virtual HRESULT get_Sent(bool* sent) = 0;
  // A local date: days since 1899-12-30, the time of day as fraction.
  virtual HRESULT get_SentOn(double* date) = 0;
  virtual HRESULT get_Recipients(TRefPtr<IRecipients>& recipients) = 0;
  // Moves the item; `moved` is the item in its new folder.
  virtual HRESULT Move(IMAPIFolder* destination, TRefPtr<IMailItem>& moved) = 0;
  // Ask it for IMAPIMessage.
  virtual HRESULT get_MAPIOBJECT(TRefPtr<IInterface>& message) = 0;
};

// ---- command bars ----------------------------------------------------------

class ICommandBarControl : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{1A4D4D13-ABFF-44B7-826E-79BD3EE71A06}");
  virtual HRESULT get_Caption(std::string* caption) = 0;
  virtual HRESULT put_Caption(const std::string& caption) = 0;
  virtual HRESULT put_TooltipText(const std::string& text) = 0;
  virtual HRESULT get_Enabled(bool* enabled) = 0;
  virtual HRESULT put_Enabled(bool enabled) = 0;
  virtual HRESULT get_BeginGroup(bool* beginGroup) = 0;
  virtual HRESULT put_BeginGroup(bool beginGroup) = 0;
};

// A button control (Controls.Add of msoControlButton answers it).
class ICommandBarButton : public ICommandBarControl {
 public:
  static constexpr TGuid IID = MakeGuid("{A816512A-2B3C-4EC1-8C9F-40D37038C8FB}");
  virtual HRESULT Advise(ICommandBarButtonEvents* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;
};

class ICommandBarControls : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{53766ADD-D977-4575-8723-3BA2A13ED8E9}");
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT Item(int32_t index, TRefPtr<ICommandBarControl>& control) = 0;
  // A new control of `type` before the control at `before` (0: at the end).
  virtual HRESULT Add(int32_t type, int32_t before, bool temporary, TRefPtr<ICommandBarControl>& control) = 0;
};

class ICommandBar : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{0970E00A-B979-439A-841E-379CCA669664}");
  virtual HRESULT get_Name(std::string* name) = 0;
  virtual HRESULT get_Position(int32_t* value) = 0;
  virtual HRESULT put_Position(int32_t value) = 0;
  virtual HRESULT get_RowIndex(int32_t* value) = 0;
  virtual HRESULT put_RowIndex(int32_t value) = 0;
  virtual HRESULT get_Top(int32_t* value) = 0;
  virtual HRESULT put_Top(int32_t value) = 0;
  virtual HRESULT get_Left(int32_t* value) = 0;
  virtual HRESULT put_Left(int32_t value) = 0;
  virtual HRESULT get_Visible(bool* value) = 0;
  virtual HRESULT put_Visible(bool value) = 0;
  virtual HRESULT get_Protection(int32_t* value) = 0;
  virtual HRESULT put_Protection(int32_t value) = 0;
  virtual HRESULT get_Controls(TRefPtr<ICommandBarControls>& controls) = 0;
  virtual HRESULT Delete() = 0;
};

class ICommandBars : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{5020CD2B-27A2-4FF7-BCBB-F39F726E618C}");
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT Item(int32_t index, TRefPtr<ICommandBar>& bar) = 0;
  virtual HRESULT Add(const std::string& name, int32_t position, bool temporary, TRefPtr<ICommandBar>& bar) = 0;
  virtual HRESULT Advise(ICommandBarsEvents* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;
};

// ---- ribbon and plug-in connection -------------------------------------

class IRibbonControl : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{D8D86F62-8A6F-47A8-AD71-3FE9B8E1690C}");
  virtual HRESULT get_Id(std::string* id) = 0;
};

// What the ribbon asks a plug-in for: its document for a ribbon id (UTF-8
// XML; S_OK with an empty text for none). The document's callbacks are then
// called by name through the plug-in's IDispatch, with an IRibbonControl
// as first argument.
class IRibbonExtensibility : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{A859FCF3-CD1F-4FD6-97B2-FFB5DF2041D7}");
  virtual HRESULT GetCustomUI(const std::string& ribbonId, std::string* xml) = 0;
};

// A picture a plug-in hands to the ribbon (a getImage callback's result):
// an icon as PNG bytes with its size in pixels.
class IPictureDisp : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{263E72BA-FF0E-4D28-9014-F8AEDEA6ED43}");
  virtual HRESULT get_Width(int32_t* pixels) = 0;
  virtual HRESULT get_Height(int32_t* pixels) = 0;
  virtual HRESULT get_Png(std::string* bytes) = 0;
};

// The plug-in connection: the host creates the registered class and calls
// these on its user-interface thread.
class IDTExtensibility2 : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{B2E6D393-D31B-41F9-96F9-9A52A8996CE8}");
  virtual HRESULT OnConnection(IInterface* application, int32_t connectMode, IInterface* addInInst) = 0;
  virtual HRESULT OnDisconnection(int32_t removeMode) = 0;
  virtual HRESULT OnAddInsUpdate() = 0;
  virtual HRESULT OnStartupComplete() = 0;
  virtual HRESULT OnBeginShutdown() = 0;
};

}  // namespace olk
