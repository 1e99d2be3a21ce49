// The add-in's connection object (module AddIn): what the mail program
// creates from the registered class, connects at start-up and asks for its
// ribbon documents and callbacks. Also the add-in's process-wide state: the
// mail program's major version and the one context-menu object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ComServer.h"
#include "ComTypes.h"
#include "Interface.h"
#include "OutlookModel.h"

class CMailItemContextMenu;

// The add-in's dispatch interface: the ribbon's callbacks, which the ribbon
// finds by name ("OnGetMailButtonVisable" spelt as the ribbon documents
// spell it) and calls with the ribbon control as first argument. Results:
// the two "OnGet...Button..." booleans as an integer (-1 true, 0 false), the
// image as an olk::IPictureDisp object.
class IAddIn : public IDispatch {
 public:
  static constexpr TGuid IID = MakeGuid("{42D3724D-D4E6-49DD-B320-DDBBB42B34B9}");
};

// Member ids of IAddIn.
enum TAddInDispId : DISPID {
  dispidOnClickMailButton = 1,
  dispidOnGetMailButtonVisable = 2,
  dispidOnGetMailButtonEnabled = 3,
  dispidOnClickStartAssistantButton14 = 4,
  dispidOnGetStartAssistantButtonImage = 5,
};

// The coclass's identity.
constexpr TGuid CLSID_AddIn = MakeGuid("{6AF67747-EDEF-43A8-9771-BC9379CA5117}");
constexpr TGuid LIBID_ZENTRAADDINLib = MakeGuid("{922181E1-C901-48A5-8828-6DACB9379246}");

// The mail program's major version, taken at connection (0 until then and
// for a version text without digits, which counts as an old version).
int GetOutlookMajorVersion();
void SetOutlookMajorVersion(int major);
// Versions that get the main window's command bar and the context-menu
// buttons made through command bars (2003, 2007 and older texts).
inline bool UsesCommandBars(int major) { return major <= 12; }
inline bool IsOutlook2003OrOlder(int major) { return major <= 11; }
inline bool IsOutlook2007(int major) { return major == 12; }

// Whether an add-in object is connected (from a successful connection to
// its disconnection). Windows that outlive the connection add no commands.
bool IsAddInConnected();

// The context-menu object of the process, made at first use; released at
// disconnection.
CMailItemContextMenu& GetMailItemContextMenu();
void ReleaseMailItemContextMenu();

class CAddIn : public TInterfaced<IAddIn, olk::IDTExtensibility2, olk::IRibbonExtensibility,
                                  olk::IExplorersEvents, olk::IInspectorsEvents, olk::IApplicationEvents> {
 public:
  CAddIn();

  // The connection interface. OnConnection answers E_FAIL (and leaves
  // nothing connected) when the add-in cannot run in this mail program.
  HRESULT OnConnection(IInterface* application, int32_t connectMode, IInterface* addInInst) override;
  HRESULT OnDisconnection(int32_t removeMode) override;
  HRESULT OnAddInsUpdate() override { return S_OK; }
  HRESULT OnStartupComplete() override { return S_OK; }
  HRESULT OnBeginShutdown() override { return S_OK; }

  HRESULT GetCustomUI(const std::string& ribbonId, std::string* xml) override;

  // IAddIn through IDispatch.
  HRESULT GetIDsOfNames(const std::string& name, DISPID* id) override;
  HRESULT Invoke(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) override;

  // The ribbon's callbacks.
  HRESULT OnClickMailButton(olk::IRibbonControl* control);
  HRESULT OnGetMailButtonVisable(olk::IRibbonControl* control, bool* visible);
  HRESULT OnGetMailButtonEnabled(olk::IRibbonControl* control, bool* enabled);
  HRESULT OnClickStartAssistantButton14(olk::IRibbonControl* control);
  HRESULT OnGetStartAssistantButtonImage(olk::IRibbonControl* control, TRefPtr<olk::IPictureDisp>& picture);

  // Events of the mail program.
  void NewExplorer(IInterface* explorer) override;
  void NewInspector(IInterface* inspector) override;
  void ItemContextMenuDisplay(olk::ICommandBar* commandBar, olk::ISelection* selection) override;

 protected:
  ~CAddIn() override;
  void* QueryOtherInterface(const TGuid& iid) override;

 private:
  HRESULT Connect(IInterface* application);
  // Undoes what a connection made so far; used when it fails half-way.
  void DropConnection();
  void StartSendReceiveGroups();
  TRefPtr<olk::IExplorer> ActiveExplorer();

  TRefPtr<olk::IApplication> application_;
  TRefPtr<olk::IExplorers> explorers_;
  TRefPtr<olk::IInspectors> inspectors_;
  uint32_t explorersCookie_ = 0;
  uint32_t inspectorsCookie_ = 0;
  uint32_t applicationCookie_ = 0;
  bool explorersConnected_ = false;
  bool inspectorsConnected_ = false;
  bool applicationConnected_ = false;
  bool connected_ = false;
  // The library stays loaded while a connection object lives.
  TComObjectCounter counter_;
};
