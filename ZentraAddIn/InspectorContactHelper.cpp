/*
 * Shows the address-book library's modal window over a compose window and adds the addresses it
 * hands back to the inspector's mail item. InsertAddresses gets the window, the published entry
 * points and the MAPI session. It then passes each of the three returned texts to AddRecipients,
 * which splits the text with SplitAddresses and adds, types and resolves each piece. TBookTexts
 * owns the returned texts, so they go back to the library on every exit path.
 */
#include "InspectorContactHelper.h"

#include <string_view>

#include "AddInLogFile.h"
#include "HelperLibraries.h"
#include "InspectorHelper.h"
#include "StringUtils.h"
#include "TavrinBook.h"

namespace {

// The three texts the address book hands out, given back to the library
// however the insertion ends.
class TBookTexts {
 public:
  explicit TBookTexts(TFreeAndNilOutWStr freeText) : freeText_(freeText) {}
  // Only the texts the address book actually set are passed to the library's free function.
  ~TBookTexts() {
    for (char16_t** text : {&To, &Cc, &Bcc})
      if (*text) freeText_(text);
  }
  TBookTexts(const TBookTexts&) = delete;
  TBookTexts& operator=(const TBookTexts&) = delete;

  char16_t* To = nullptr;
  char16_t* Cc = nullptr;
  char16_t* Bcc = nullptr;

 private:
  TFreeAndNilOutWStr freeText_;
};

// Blanks as the address boxes may leave them: spaces, tabs, line ends.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

InspectorContactHelper::InspectorContactHelper(TRefPtr<olk::IInspector> inspector)
    : inspector_(std::move(inspector)) {}

std::vector<std::string> InspectorContactHelper::SplitAddresses(const std::string& text) {
  std::vector<std::string> pieces;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t cut = rest.find(';');
    std::string_view piece = rest.substr(0, cut);
    // After the last ";" the rest turns empty and the loop ends; trimming drops each byte up to
    // the space character, so " a@x ; ;b@y;" gives "a@x" and "b@y".
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    while (!piece.empty() && IsBlank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && IsBlank(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) pieces.emplace_back(piece);
  }
  return pieces;
}

int InspectorContactHelper::AddRecipients(olk::IRecipients* recipients, const char16_t* text, int32_t type) {
  if (!recipients) return 0;
  int added = 0;
  for (const std::string& address : SplitAddresses(Utf16ToUtf8(text))) {
    TRefPtr<olk::IRecipient> recipient;
    HRESULT hr = recipients->Add(address, recipient);
    if (Failed(hr) || !recipient) {
      AddInLogFailure(__FILE__, __LINE__, Failed(hr) ? hr : E_POINTER);
      continue;
    }
    // Counted as soon as Add succeeds, even if setting the type or resolving fails afterwards.
    ++added;
    hr = recipient->put_Type(type);
    if (Failed(hr)) AddInLogFailure(__FILE__, __LINE__, hr);
    // One the mail program cannot resolve stays in the message as added.
    bool resolved = false;
    hr = recipient->Resolve(&resolved);
    if (Failed(hr)) AddInLogFailure(__FILE__, __LINE__, hr);
  }
  return added;
}

uintptr_t InspectorContactHelper::SessionObject() {
  if (!inspector_) return 0;
  TRefPtr<olk::INameSpace> session;
  HRESULT hr = inspector_->get_Session(session);
  if (Failed(hr) || !session) {
    AddInLogFailure(__FILE__, __LINE__, Failed(hr) ? hr : E_POINTER);
    return 0;
  }
  uintptr_t mapiSession = 0;
  hr = session->get_MAPIOBJECT(&mapiSession);
  if (Failed(hr)) {
    AddInLogFailure(__FILE__, __LINE__, hr);
    return 0;
  }
  return mapiSession;
}

int InspectorContactHelper::InsertAddresses(int32_t field) {
  if (!inspector_) return 0;
  TWindowHandle owner = InspectorHelper::InspectorWindow(inspector_.get());
  if (!owner) {
    AddInLog(alError, "InsertAddresses: the inspector has no window");
    return 0;
  }
  // A copy, so the entry points in use stay fixed even if the published ones change during the
  // modal loop.
  const TTavrinBookApi api = GetTavrinBookApi();
  if (!api.Complete()) {
    AddInLog(alError, "InsertAddresses: the address-book library is not loaded");
    return 0;
  }
  // A session of 0, already logged, still goes to the address book.
  uintptr_t session = SessionObject();
  TBookTexts texts(api.FreeAndNilOutWStr);
  // Any answer other than 1 adds nothing; TBookTexts still gives back whatever texts were set.
  if (api.ShowModalAddressBook(owner, field, &texts.To, &texts.Cc, &texts.Bcc, session) != 1) return 0;

  TRefPtr<IInterface> item;
  HRESULT hr = inspector_->get_CurrentItem(item);
  TRefPtr<olk::IMailItem> mail = item.As<olk::IMailItem>();
  if (Failed(hr) || !mail) {
    AddInLogFailure(__FILE__, __LINE__, Failed(hr) ? hr : E_NOINTERFACE);
    return 0;
  }
  TRefPtr<olk::IRecipients> recipients;
  hr = mail->get_Recipients(recipients);
  if (Failed(hr) || !recipients) {
    AddInLogFailure(__FILE__, __LINE__, Failed(hr) ? hr : E_POINTER);
    return 0;
  }
  int added = 0;
  const std::pair<const char16_t*, int32_t> boxes[] = {
      {texts.To, olk::olTo}, {texts.Cc, olk::olCC}, {texts.Bcc, olk::olBCC}};
  // A null text adds nothing, and the count sums all three boxes: two To addresses and one Bcc
  // address give 3.
  for (const auto& [text, type] : boxes) added += AddRecipients(recipients.get(), text, type);
  return added;
}
