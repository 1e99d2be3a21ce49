// The address-book helper library: the tray program's contact selector for
// the compose windows of the mail program, over "contacts.xml" read-only.
#include "TavrinBook.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "ContactMgr.h"
#include "DialogFont.h"
#include "Language.h"
#include "MAPIEx.h"
#include "SelectContactFrm.h"
#include "ServiceSettings.h"
#include "TavrinPath.h"

#define TAVRIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* const kMenuSection = "AddressBookMenu";

// Strings handed out and not yet freed: FreeAndNilOutWStr frees only these.
std::mutex gStringsLock;
std::unordered_set<char16_t*> gStrings;

char16_t* NewOutString(const QString& text) {
  const size_t length = static_cast<size_t>(text.size());
  auto* copy = static_cast<char16_t*>(std::malloc((length + 1) * sizeof(char16_t)));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text.utf16(), length * sizeof(char16_t));
  copy[length] = u'\0';
  std::lock_guard<std::mutex> guard(gStringsLock);
  gStrings.insert(copy);
  return copy;
}

// The folder of this library file, with its trailing "/".
std::string LibraryDir() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&FreeAndNilOutWStr), &info) || !info.dli_fname) return "";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// "zhCN.lng" under a Chinese locale, else "enUS.lng": beside the library in
// a build tree, else in the installed language folder.
std::string BookLangFileName() {
  std::string dir = LibraryDir();
  std::string name = IsChineseLocale() ? "zhCN.lng" : "enUS.lng";
  struct stat st {};
  if (::stat((dir + name).c_str(), &st) == 0) return dir + name;
  return dir + TAVRIN_BOOK_REL_DATADIR + "/" + name;
}

// The host may have no Qt application (a program without Qt windows); the
// library then makes one and keeps it until the process ends.
void EnsureApplication() {
  if (QApplication::instance()) return;
  static int argc = 1;
  static char name[] = "TavrinBook";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// The Outlook account list, asked of the MAPI host with the caller's session.
bool ListOutlookAccounts(std::vector<std::string>& names, uintptr_t session) {
  names.clear();
  TMapiHostLink link;
  if (!link.MAPI_Initialize()) return false;
  std::vector<TAccountData> accounts;
  // The host runs in a process of its own; the session value is only passed on.
  bool read = link.MAPI_GetAccounts("", accounts, static_cast<int32_t>(session));
  link.MAPI_Uninitialize();
  if (!read) return false;
  for (const TAccountData& a : accounts)
    if (!a.EmailID.empty()) names.push_back(a.EmailID);
  return true;
}

// Load-time set-up: the data and temporary folders (made when missing) and
// the language file of the library's own folder. No log is opened.
struct TLibraryLoad {
  TLibraryLoad() {
    GetDataDir();
    GetTempDir();
    SetLangFileName(BookLangFileName());
  }
};
const TLibraryLoad gLibraryLoad;

// The contact tree of the open window (the design's process-wide pointer).
TContactMgr* gContacts = nullptr;

}  // namespace

TAVRIN_EXPORT uint8_t ShowModalAddressBook(TWindowHandle owner, int32_t field, char16_t** to, char16_t** cc,
                                           char16_t** bcc, uintptr_t session) {
  if (gContacts) return 0;  // already open: the tree pointer is process-wide
  try {
    EnsureApplication();
    TContactMgr contacts;
    contacts.SetReadOnly(true);
    TServiceSettings service = LoadServiceSettings(GetIniFileName());
    contacts.SetConsumerDomains(SplitDomainList(service.ConsumerDomains));
    contacts.SetOutlookAccountSource(
        [session](std::vector<std::string>& names) { return ListOutlookAccounts(names, session); });
    gContacts = &contacts;
    contacts.LoadContacts();

    TSelectorDeps deps;
    deps.contacts = &contacts;
    deps.owned = true;
    deps.promoUrl = service.PromoUrl;
    deps.initialTarget = field == kFieldCc ? rtCC : field == kFieldBcc ? rtBCC : rtTo;
    QPointer<TSelectContactFrm> frm = new TSelectContactFrm(deps);
    frm->setAttribute(Qt::WA_DeleteOnClose);
    // The owner is a window of the mail program, not a Qt widget: the
    // selector blocks the whole program instead, centred over the owner.
    frm->setWindowModality(Qt::ApplicationModal);
    if (TScreenRect rect; GetSimWindowRect(owner, rect))
      frm->move((rect.Left + rect.Right - frm->width()) / 2, (rect.Top + rect.Bottom - frm->height()) / 2);
    bool ok = false;
    QString texts[3];
    frm->SetOwnerOkHandler([&] {
      ok = true;
      texts[0] = frm->edtTo->toPlainText();
      texts[1] = frm->edtCC->toPlainText();
      texts[2] = frm->edtBCC->toPlainText();
      frm->close();
    });
    QEventLoop loop;
    QObject::connect(frm, &QObject::destroyed, &loop, &QEventLoop::quit);
    frm->show();
    frm->activateWindow();
    loop.exec();
    if (frm) delete frm;
    gContacts = nullptr;
    if (!ok) return 0;
    if (to) *to = NewOutString(texts[0]);
    if (cc) *cc = NewOutString(texts[1]);
    if (bcc) *bcc = NewOutString(texts[2]);
    return 1;
  } catch (...) {
    gContacts = nullptr;
    return 0;
  }
}

TAVRIN_EXPORT void PopupAddressBookMenu(TWindowHandle owner, int32_t x, int32_t y, int32_t firstId,
                                        int32_t secondId) {
  try {
    EnsureApplication();
    QMenu menu;
    menu.setObjectName("AddressBookMenu");
    SetDialogFont({&menu});
    QAction* first = menu.addAction(QString::fromStdString(GetLangText(kMenuSection, "AddressBook")));
    QAction* second = menu.addAction(QString::fromStdString(GetLangText(kMenuSection, "AddressBookZentra")));
    QAction* chosen = menu.exec(QPoint(x, y));
    if (chosen != first && chosen != second) return;  // dismissed
    int32_t id = chosen == first ? firstId : secondId;
    PostSimMessage(owner, WM_COMMAND, MakeWParam(static_cast<uint32_t>(id), 0), 0);
  } catch (...) {
  }
}

TAVRIN_EXPORT void FreeAndNilOutWStr(char16_t** text) {
  if (!text || !*text) return;
  {
    std::lock_guard<std::mutex> guard(gStringsLock);
    if (gStrings.erase(*text) == 0) return;
  }
  std::free(*text);
  *text = nullptr;
}
