/*
 * Gives the ActiveSync objects late-bound property access and holds the table of classes that can
 * be created. FindDispId maps a member name to its id. Each class's InvokeMember or Invoke then
 * reaches a DispAccess overload, which returns a field as a TVariant on property get and
 * type-checks and stores the single argument on property put. TContactTexts keeps a contact's text
 * fields in one shared buffer addressed by slots. TASVariantList is a scriptable list of interface
 * pointers, and kEaslinkClasses with kEaslinkServer name each class with its factory.
 */
#include "ActiveSyncObjects.h"

#include <algorithm>

#include "ActiveSyncProtocol.h"

namespace easlink_detail {

namespace {
// Only ASCII letters are folded, and the names must match over their full length: "Count" matches
// "count", but "Cou" does not.
bool SameNameIgnoringCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != 0; ++i) {
    if (i >= b.size()) return false;
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == b.size();
}

// These helpers serve properties only. A method call is not found, a get needs a place for the
// result, and a put takes exactly one argument.
HRESULT CheckArgs(TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) {
  if (kind == TInvokeKind::Method) return DISP_E_MEMBERNOTFOUND;
  if (kind == TInvokeKind::PropertyGet) return result ? S_OK : E_POINTER;
  return args.size() == 1 ? S_OK : DISP_E_BADPARAMCOUNT;
}
}  // namespace

HRESULT FindDispId(const TDispName* names, size_t count, const std::string& name, DISPID* id) {
  if (id == nullptr) return E_POINTER;
  *id = DISPID_UNKNOWN;
  for (size_t i = 0; i < count; ++i) {
    if (SameNameIgnoringCase(names[i].name, name)) {
      *id = names[i].id;
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT DispAccess(std::string& field, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) {
  HRESULT hr = CheckArgs(kind, args, result);
  if (Failed(hr)) return hr;
  if (kind == TInvokeKind::PropertyGet) {
    *result = TVariant::FromText(field);
    return S_OK;
  }
  // A string property treats an empty variant as a clear. Any type other than text is a mismatch.
  if (args[0].kind == TVariant::vtEmpty) {
    field.clear();  // an empty string and nil mean the same
    return S_OK;
  }
  if (args[0].kind != TVariant::vtText) return DISP_E_TYPEMISMATCH;
  field = args[0].text;
  return S_OK;
}

HRESULT DispAccess(int32_t& field, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) {
  HRESULT hr = CheckArgs(kind, args, result);
  if (Failed(hr)) return hr;
  if (kind == TInvokeKind::PropertyGet) {
    *result = TVariant::FromInt(field);
    return S_OK;
  }
  // An integer property takes only integer variants, with no conversion from double or text.
  if (args[0].kind != TVariant::vtInt) return DISP_E_TYPEMISMATCH;
  field = args[0].intValue;
  return S_OK;
}

HRESULT DispAccess(double& field, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) {
  HRESULT hr = CheckArgs(kind, args, result);
  if (Failed(hr)) return hr;
  if (kind == TInvokeKind::PropertyGet) {
    *result = TVariant::FromDouble(field);
    return S_OK;
  }
  // A double property also accepts an integer, widened to double.
  if (args[0].kind == TVariant::vtDouble)
    field = args[0].doubleValue;
  else if (args[0].kind == TVariant::vtInt)
    field = args[0].intValue;
  else
    return DISP_E_TYPEMISMATCH;
  return S_OK;
}

HRESULT DispAccessObject(TRefPtr<IInterface>& asInterface, const TGuid& iid, TInvokeKind kind,
                         std::vector<TVariant>& args, TVariant* result, void** typed) {
  HRESULT hr = CheckArgs(kind, args, result);
  if (Failed(hr)) return hr;
  if (kind == TInvokeKind::PropertyGet) {
    *result = TVariant::FromObject(asInterface);
    return S_OK;
  }
  *typed = nullptr;
  if (args[0].kind == TVariant::vtEmpty) return S_OK;
  if (args[0].kind != TVariant::vtInterface) return DISP_E_TYPEMISMATCH;
  if (!args[0].object) return S_OK;
  if (Failed(args[0].object->QueryInterface(iid, typed))) return DISP_E_TYPEMISMATCH;
  return S_OK;
}

}  // namespace easlink_detail

// Reports one name, Contact, with id 201. InvokeMember routes that id to fContact and refuses
// every other id.
const easlink_detail::TDispName* TASApplicationData::DispNames(size_t& count) {
  static const easlink_detail::TDispName names[] = {{"Contact", 201}};
  count = 1;
  return names;
}

HRESULT TASApplicationData::InvokeMember(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) {
  if (id == 201) return easlink_detail::DispAccess(fContact, kind, args, result);
  return DISP_E_MEMBERNOTFOUND;
}

// ---- contact texts -------------------------------------------------------------

TContactTexts::TSlot* TContactTexts::Find(int field) {
  // Linear search over the slots. The returned pointer points into slots_ and goes stale when
  // slots_ grows or loses an element.
  for (TSlot& slot : slots_)
    if (slot.field == field) return &slot;
  return nullptr;
}

// The view points into buffer_ and is valid only until the next Set or Assign changes it.
std::string_view TContactTexts::Get(int field) const {
  for (const TSlot& slot : slots_)
    if (slot.field == field) return std::string_view(buffer_).substr(slot.offset, slot.size);
  return {};
}

void TContactTexts::Set(int field, std::string_view value) {
  // Field numbers outside 0..255 are ignored, since a slot stores its field in a uint8_t.
  if (field < 0 || field > UINT8_MAX) return;
  // A view into our own buffer would move under us when it grows.
  std::string copy;
  if (!value.empty() && value.data() >= buffer_.data() && value.data() < buffer_.data() + buffer_.size()) {
    copy.assign(value);
    value = copy;
  }
  TSlot* slot = Find(field);
  // An empty value removes the slot. Its bytes stay in buffer_ as dead space until Compact
  // rewrites the buffer.
  if (value.empty()) {
    if (slot) slots_.erase(slots_.begin() + (slot - slots_.data()));
  } else if (slot && value.size() <= slot->size) {
    buffer_.replace(slot->offset, value.size(), value);
    slot->size = static_cast<uint32_t>(value.size());
  } else {
    // A longer value, or a new field, is appended at the end of buffer_. The old bytes of a
    // replaced value become dead space.
    if (!slot) {
      slots_.push_back({static_cast<uint8_t>(field), 0, 0});
      slot = &slots_.back();
    }
    slot->offset = static_cast<uint32_t>(buffer_.size());
    slot->size = static_cast<uint32_t>(value.size());
    buffer_.append(value);
  }
  Compact();
}

// Replaces all texts at once. Empty texts and out-of-range fields are skipped. A field given twice
// gets two slots, and Get and Set see only the first.
void TContactTexts::Assign(const std::pair<int, std::string_view>* texts, size_t count) {
  std::vector<TSlot> slots;
  std::string buffer;
  slots.reserve(count);
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += texts[i].second.size();
  buffer.reserve(total);
  for (size_t i = 0; i < count; ++i) {
    if (texts[i].second.empty() || texts[i].first < 0 || texts[i].first > UINT8_MAX) continue;
    slots.push_back({static_cast<uint8_t>(texts[i].first), static_cast<uint32_t>(buffer.size()),
                     static_cast<uint32_t>(texts[i].second.size())});
    buffer.append(texts[i].second);
  }
  slots_ = std::move(slots);
  buffer_ = std::move(buffer);
}

// Rewrites the buffer once replaced texts take more room than the live ones.
void TContactTexts::Compact() {
  size_t live = 0;
  for (const TSlot& slot : slots_) live += slot.size;
  // Dead space is the buffer size minus the live bytes, and the buffer is rewritten only when dead
  // space exceeds the larger of the live size and 64. Example: 40 live bytes in a 110-byte buffer
  // leave 70 dead, more than 64, so the buffer shrinks to 40. In a 100-byte buffer, 60 dead bytes
  // are kept.
  if (buffer_.size() - live <= std::max<size_t>(live, 64)) return;
  std::string buffer;
  buffer.reserve(live);
  // Texts are copied in slot order, and each offset is moved to its text's new place.
  for (TSlot& slot : slots_) {
    uint32_t offset = static_cast<uint32_t>(buffer.size());
    buffer.append(buffer_, slot.offset, slot.size);
    slot.offset = offset;
  }
  buffer_ = std::move(buffer);
}

// ---- contact ------------------------------------------------------------------

const easlink_detail::TDispName* TASContact::DispNames(size_t& count) {
  // Both the names and their count come from the property list macro and the array size, so a
  // property added to the list appears here with no other change.
  static const easlink_detail::TDispName names[] = {EASLINK_ASCONTACT_PROPS(EASLINK_DISP_NAME)};
  count = sizeof names / sizeof names[0];
  return names;
}

// For properties with accessors, the current value is read through Get first, so a get returns it.
// A successful put writes the converted value back through Put.
template <class T>
HRESULT TASContact::DispValue(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) {
  T value{};
  Get(id, value);
  HRESULT hr = easlink_detail::DispAccess(value, kind, args, result);
  if (Succeeded(hr) && kind == TInvokeKind::PropertyPut) Put(id, std::move(value));
  return hr;
}

#define EASLINK_CONTACT_DISP_VAL(ptype, pname, pid) DispValue<ptype>(pid, kind, args, result)
// REF properties bind DispAccess straight to their f-prefixed member instead of going through Get
// and Put.
#define EASLINK_CONTACT_DISP_REF(ptype, pname, pid) easlink_detail::DispAccess(f##pname, kind, args, result)
#define EASLINK_CONTACT_DISP_CASE(pkind, ptype, pname, pid) \
  case pid:                                                 \
    return EASLINK_CONTACT_DISP_##pkind(ptype, pname, pid);

HRESULT TASContact::InvokeMember(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) {
  // The case labels are generated from the same property list as DispNames, one label per property
  // id.
  switch (id) { EASLINK_ASCONTACT_PROPS(EASLINK_CONTACT_DISP_CASE) }
  return DISP_E_MEMBERNOTFOUND;
}

TASVariantList::~TASVariantList() { items_.clear(); }

HRESULT TASVariantList::Add(IASVariant* val) {
  items_.push_back(TRefPtr<IInterface>(val));
  return S_OK;
}

HRESULT TASVariantList::get_Count(int32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<int32_t>(items_.size());
  return S_OK;
}

// An index out of range, an empty slot, or an object that is not an IASVariant all give S_OK with
// *out null.
HRESULT TASVariantList::GetAt(int32_t index, IASVariant** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (index < 0 || static_cast<size_t>(index) >= items_.size() || !items_[index]) return S_OK;
  void* raw = nullptr;
  if (Succeeded(items_[index]->QueryInterface(IASVariant::IID, &raw))) *out = static_cast<IASVariant*>(raw);
  return S_OK;
}

HRESULT TASVariantList::Clear() {
  items_.clear();
  return S_OK;
}

// Each item of the other list is read through its GetAt and stored as a reference. The first
// failing call stops the copy, and the items already added stay.
HRESULT TASVariantList::AddList(IASVariantList* list) {
  if (list == nullptr) return S_OK;
  int32_t count = 0;
  HRESULT hr = list->get_Count(&count);
  if (Failed(hr)) return hr;
  for (int32_t i = 0; i < count; ++i) {
    TRefPtr<IASVariant> item;
    hr = list->GetAt(i, item.Receive());
    if (Failed(hr)) return hr;
    items_.push_back(TRefPtr<IInterface>(item.get()));
  }
  return S_OK;
}

HRESULT TASVariantList::GetIDsOfNames(const std::string& name, DISPID* id) {
  static const easlink_detail::TDispName names[] = {
      {"Add", 201}, {"Count", 202}, {"GetAt", 203}, {"Clear", 204}, {"AddList", 205}};
  return easlink_detail::FindDispId(names, 5, name, id);
}

HRESULT TASVariantList::Invoke(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) {
  try {
    switch (id) {
      case 201:  // Add(val): stores the object as given, item or not
        if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
        if (args[0].kind != TVariant::vtInterface && args[0].kind != TVariant::vtEmpty) return DISP_E_TYPEMISMATCH;
        AddObject(args[0].object);
        return S_OK;
      case 202:
        // Count is read-only; any other kind of access is reported as not found.
        if (kind != TInvokeKind::PropertyGet || !result) return DISP_E_MEMBERNOTFOUND;
        *result = TVariant::FromInt(static_cast<int32_t>(items_.size()));
        return S_OK;
      case 203: {
        if (args.size() != 1 || !result) return DISP_E_BADPARAMCOUNT;
        if (args[0].kind != TVariant::vtInt) return DISP_E_TYPEMISMATCH;
        TRefPtr<IASVariant> item;
        HRESULT hr = GetAt(args[0].intValue, item.Receive());
        *result = TVariant::FromObject(TRefPtr<IInterface>(item.get()));
        return hr;
      }
      case 204:
        return Clear();
      case 205: {
        if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
        // An empty argument or a null object adds nothing. An object that is not an IASVariantList
        // is a type mismatch.
        if (args[0].kind == TVariant::vtEmpty || !args[0].object) return S_OK;
        auto list = TRefPtr<IInterface>(args[0].object).As<IASVariantList>();
        if (!list) return DISP_E_TYPEMISMATCH;
        return AddList(list.get());
      }
    }
  } catch (...) {
    // Any exception thrown while handling a member is reported as E_FAIL.
    return E_FAIL;
  }
  return DISP_E_MEMBERNOTFOUND;
}

TRefPtr<IASVariantList> NewASList() { return TRefPtr<IASVariantList>(new TASVariantList()); }

namespace {
// Returns the new object through its IInterface. Adopt takes over the reference that
// QueryInterface handed out, and the local TRefPtr releases its own when it goes out of scope.
template <class T>
TRefPtr<IInterface> Create() {
  TRefPtr<T> object(new T());
  void* raw = nullptr;
  object->QueryInterface(IInterface::IID, &raw);
  return TRefPtr<IInterface>::Adopt(static_cast<IInterface*>(raw));
}
}  // namespace

// Each entry pairs a class id with its programmatic name, description and factory. Every factory
// except the protocol's creates its object through Create.
const TComClassEntry kEaslinkClasses[] = {
    {CLSID_ActiveSyncProtocol, "ActiveSyncProtocol", "ActiveSyncProtocol Object", &CreateActiveSyncProtocol},
    {CLSID_ASVariant, "ASVariant", "ASItem Object", &Create<TASVariant>},
    {CLSID_ASVariantList, "ASVariantList", "ASList Object", &Create<TASVariantList>},
    {CLSID_ASApplicationData, "ASApplicationData", "ASApplicationData Object", &Create<TASApplicationData>},
    {CLSID_ASProxyInfo, "ASProxyInfo", "ASProxyInfo Object", &Create<TASProxyInfo>},
    {CLSID_ASAccountInfo, "ASAccountInfo", "ASAccountInfo Object", &Create<TASAccountInfo>},
    {CLSID_ASCollectionInfo, "ASCollectionInfo", "ASCollectionInfo Object", &Create<TASCollectionInfo>},
    {CLSID_ASErrorInfo, "ASErrorInfo", "ASErrorInfo Object", &Create<TASErrorInfo>},
    {CLSID_ASRespSoftDeleteCmd, "ASRespSoftDeleteCmd", "ASRespSoftDeleteCmd Object", &Create<TASRespSoftDeleteCmd>},
    {CLSID_ASRespChangeCmd, "ASRespChangeCmd", "ASRespChangeCmd Object", &Create<TASRespChangeCmd>},
    {CLSID_ASRespAddCmd, "ASRespAddCmd", "ASRespAddCmd Object", &Create<TASRespAddCmd>},
    {CLSID_ASRespDeleteCmd, "ASRespDeleteCmd", "ASRespDeleteCmd Object", &Create<TASRespDeleteCmd>},
    {CLSID_ASChangeResponse, "ASChangeResponse", "ASChangeResponse Object", &Create<TASChangeResponse>},
    {CLSID_ASAddResponse, "ASAddResponse", "ASAddResponse Object", &Create<TASAddResponse>},
    {CLSID_ASFetchResponse, "ASFetchResponse", "ASFetchResponse Object", &Create<TASFetchResponse>},
    {CLSID_ASRespCollection, "ASRespCollection", "ASRespCollection Object", &Create<TASRespCollection>},
    {CLSID_ASRespSync, "ASRespSync", "ASRespSync Object", &Create<TASRespSync>},
    {CLSID_ASContact, "ASContact", "ASContact Object", &Create<TASContact>},
    {CLSID_ASReqSync, "ASReqSync", "ASReqSync Object", &Create<TASReqSync>},
    {CLSID_ASReqCollection, "ASReqCollection", "ASReqCollection Object", &Create<TASReqCollection>},
    {CLSID_ASReqOption, "ASReqOption", "ASReqOption Object", &Create<TASReqOption>},
    {CLSID_ASReqAddCmd, "ASReqAddCmd", "ASReqAddCmd Object", &Create<TASReqAddCmd>},
    {CLSID_ASReqChangeCmd, "ASReqChangeCmd", "ASReqChangeCmd Object", &Create<TASReqChangeCmd>},
    {CLSID_ASReqDeleteCmd, "ASReqDeleteCmd", "ASReqDeleteCmd Object", &Create<TASReqDeleteCmd>},
    {CLSID_ASReqFetchCmd, "ASReqFetchCmd", "ASReqFetchCmd Object", &Create<TASReqFetchCmd>},
    {CLSID_ASString, "ASString", "ASString Object", &Create<TASString>},
};
// The count is derived from the array, so it always matches the entries.
const size_t kEaslinkClassCount = sizeof kEaslinkClasses / sizeof kEaslinkClasses[0];

// The library entry carries the class table and its count together, with the threading model given
// as "Apartment".
const TComServerInfo kEaslinkServer = {"Easlink",   LIBID_Easlink,   "Easlink Library", "1.0",
                                       "Apartment", kEaslinkClasses, kEaslinkClassCount};
