// The classes behind Easlink's interfaces: the item objects (one field per
// property, starting as 0, empty text or nil), the list and the late-binding
// tables. Objects are apartment-threaded: one thread uses them, so they take
// no locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ComServer.h"
#include "Easlink_TLB.h"

namespace easlink_detail {

struct TDispName {
  const char* name;
  DISPID id;
};

// Name lookup in a member table, ignoring ASCII case.
HRESULT FindDispId(const TDispName* names, size_t count, const std::string& name, DISPID* id);

// Late-bound access to one property field.
HRESULT DispAccess(std::string& field, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result);
HRESULT DispAccess(int32_t& field, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result);
HRESULT DispAccess(double& field, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result);
HRESULT DispAccessObject(TRefPtr<IInterface>& asInterface, const TGuid& iid, TInvokeKind kind,
                         std::vector<TVariant>& args, TVariant* result, void** typed);

template <class T>
HRESULT DispAccess(TRefPtr<T>& field, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) {
  TRefPtr<IInterface> current(field.get());
  void* typed = nullptr;
  HRESULT hr = DispAccessObject(current, T::IID, kind, args, result, &typed);
  if (Succeeded(hr) && kind == TInvokeKind::PropertyPut) field = TRefPtr<T>::Adopt(static_cast<T*>(typed));
  return hr;
}

}  // namespace easlink_detail

// Base of every item class: reference counting, QueryInterface for the item's
// own interface, IASVariant and IDispatch, and late binding through the
// class's member table.
template <class I, class... Extra>
class TASItem : public TInterfaced<I, Extra...> {
 public:
  HRESULT GetIDsOfNames(const std::string& name, DISPID* id) override {
    size_t count = 0;
    const easlink_detail::TDispName* names = DispNames(count);
    return easlink_detail::FindDispId(names, count, name, id);
  }
  HRESULT Invoke(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) override {
    try {
      return InvokeMember(id, kind, args, result);
    } catch (...) {
      return E_FAIL;
    }
  }

 protected:
  virtual const easlink_detail::TDispName* DispNames(size_t& count) = 0;
  virtual HRESULT InvokeMember(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) = 0;

  void* QueryOtherInterface(const TGuid& iid) override {
    if (iid == IDispatch::IID) return static_cast<IDispatch*>(static_cast<I*>(this));
    if constexpr (std::is_base_of_v<IASVariant, I>) {
      if (iid == IASVariant::IID) return static_cast<IASVariant*>(static_cast<I*>(this));
    }
    return nullptr;
  }

 private:
  TComObjectCounter counter_;
};

#define EASLINK_IMPL_PROP(kind, type, name, id) EASLINK_IMPL_##kind(type, name)
#define EASLINK_IMPL_VAL(type, name)                 \
  HRESULT get_##name(type* out) override {           \
    if (out == nullptr) return E_POINTER;            \
    *out = f##name;                                  \
    return S_OK;                                     \
  }                                                  \
  HRESULT put_##name(type value) override {          \
    f##name = std::move(value);                      \
    return S_OK;                                     \
  }                                                  \
  type f##name{};
#define EASLINK_IMPL_REF(type, name)                 \
  HRESULT get_##name(type** out) override {          \
    if (out == nullptr) return E_POINTER;            \
    *out = TRefPtr<type>(f##name).Detach();          \
    return S_OK;                                     \
  }                                                  \
  HRESULT put_##name(type* value) override {         \
    f##name = value;                                 \
    return S_OK;                                     \
  }                                                  \
  TRefPtr<type> f##name;
#define EASLINK_DISP_NAME(pkind, ptype, pname, pid) {#pname, pid},
#define EASLINK_DISP_CASE(pkind, ptype, pname, pid) \
  case pid:                                         \
    return easlink_detail::DispAccess(f##pname, kind, args, result);

// An item class whose fields and members come from its property list.
#define EASLINK_ITEM_CLASS(Class, Iface, PROPS)                                                         \
  class Class : public TASItem<Iface> {                                                                \
   public:                                                                                             \
    PROPS(EASLINK_IMPL_PROP)                                                                           \
   protected:                                                                                          \
    const easlink_detail::TDispName* DispNames(size_t& count) override {                               \
      static const easlink_detail::TDispName names[] = {PROPS(EASLINK_DISP_NAME)};                     \
      count = sizeof names / sizeof names[0];                                                          \
      return names;                                                                                    \
    }                                                                                                  \
    HRESULT InvokeMember(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) \
        override {                                                                                     \
      switch (id) { PROPS(EASLINK_DISP_CASE) }                                                         \
      return DISP_E_MEMBERNOTFOUND;                                                                    \
    }                                                                                                  \
  };

// The plain item (component class ASVariant): no members of its own.
class TASVariant : public TASItem<IASVariant> {
 protected:
  const easlink_detail::TDispName* DispNames(size_t& count) override {
    count = 0;
    return nullptr;
  }
  HRESULT InvokeMember(DISPID, TInvokeKind, std::vector<TVariant>&, TVariant*) override { return DISP_E_MEMBERNOTFOUND; }
};

// Application data answers both IASApplicationData and IASVariant.
class TASApplicationData : public TASItem<IASApplicationData, IASVariant> {
 public:
  EASLINK_IMPL_REF(IASContact, Contact)

 protected:
  const easlink_detail::TDispName* DispNames(size_t& count) override;
  HRESULT InvokeMember(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) override;
  void* QueryOtherInterface(const TGuid& iid) override {
    if (iid == IDispatch::IID) return static_cast<IDispatch*>(static_cast<IASApplicationData*>(this));
    return nullptr;
  }
};

EASLINK_ITEM_CLASS(TASProxyInfo, IASProxyInfo, EASLINK_ASPROXYINFO_PROPS)
EASLINK_ITEM_CLASS(TASAccountInfo, IASAccountInfo, EASLINK_ASACCOUNTINFO_PROPS)
EASLINK_ITEM_CLASS(TASCollectionInfo, IASCollectionInfo, EASLINK_ASCOLLECTIONINFO_PROPS)
EASLINK_ITEM_CLASS(TASErrorInfo, IASErrorInfo, EASLINK_ASERRORINFO_PROPS)
EASLINK_ITEM_CLASS(TASRespSoftDeleteCmd, IASRespSoftDeleteCmd, EASLINK_ASRESPSOFTDELETECMD_PROPS)
EASLINK_ITEM_CLASS(TASRespChangeCmd, IASRespChangeCmd, EASLINK_ASRESPCHANGECMD_PROPS)
EASLINK_ITEM_CLASS(TASRespAddCmd, IASRespAddCmd, EASLINK_ASRESPADDCMD_PROPS)
EASLINK_ITEM_CLASS(TASRespDeleteCmd, IASRespDeleteCmd, EASLINK_ASRESPDELETECMD_PROPS)
EASLINK_ITEM_CLASS(TASChangeResponse, IASChangeResponse, EASLINK_ASCHANGERESPONSE_PROPS)
EASLINK_ITEM_CLASS(TASAddResponse, IASAddResponse, EASLINK_ASADDRESPONSE_PROPS)
EASLINK_ITEM_CLASS(TASFetchResponse, IASFetchResponse, EASLINK_ASFETCHRESPONSE_PROPS)
EASLINK_ITEM_CLASS(TASRespCollection, IASRespCollection, EASLINK_ASRESPCOLLECTION_PROPS)
EASLINK_ITEM_CLASS(TASRespSync, IASRespSync, EASLINK_ASRESPSYNC_PROPS)

// The text properties of one contact that hold a value, packed into one
// buffer. A contact answer fills a handful of the fifty-odd text fields, and
// a contact tree holds tens of thousands of contacts. A missing field reads
// as empty; setting one empty removes it.
class TContactTexts {
 public:
  std::string_view Get(int field) const;
  void Set(int field, std::string_view value);
  // Replaces every text by `count` (field, text) pairs of distinct fields,
  // in buffers of the exact size (the reader's path).
  void Assign(const std::pair<int, std::string_view>* texts, size_t count);
  size_t Count() const { return slots_.size(); }

 private:
  struct TSlot {
    uint8_t field;
    uint32_t offset;
    uint32_t size;
  };
  TSlot* Find(int field);
  void Compact();

  std::vector<TSlot> slots_;
  std::string buffer_;
};

#define EASLINK_CONTACT_PROP(kind, type, name, id) EASLINK_CONTACT_##kind(type, name, id)
#define EASLINK_CONTACT_VAL(type, name, id)    \
  HRESULT get_##name(type* out) override {     \
    if (out == nullptr) return E_POINTER;      \
    Get(id, *out);                             \
    return S_OK;                               \
  }                                            \
  HRESULT put_##name(type value) override {    \
    Put(id, std::move(value));                 \
    return S_OK;                               \
  }
#define EASLINK_CONTACT_REF(type, name, id) EASLINK_IMPL_REF(type, name)

// The contact (component class ASContact). Texts live in a TContactTexts;
// the two dates, five integers and two lists are plain fields.
class TASContact : public TASItem<IASContact> {
 public:
  EASLINK_ASCONTACT_PROPS(EASLINK_CONTACT_PROP)

  // The reader's way in: every text at once, as (DISPID, text) pairs of
  // distinct properties.
  void AssignTexts(std::pair<int, std::string_view>* texts, size_t count) {
    for (size_t i = 0; i < count; ++i) texts[i].first -= kFirstId;
    texts_.Assign(texts, count);
  }
  // Any value property by its DISPID; the value's type picks the kind.
  void Get(DISPID id, std::string& out) const { out.assign(texts_.Get(id - kFirstId)); }
  void Put(DISPID id, std::string_view value) { texts_.Set(id - kFirstId, value); }
  // An id of another kind reads as 0 and takes nothing.
  void Get(DISPID id, double& out) const { out = DateSlot(id) < 0 ? 0 : dates_[DateSlot(id)]; }
  void Put(DISPID id, double value) {
    if (DateSlot(id) >= 0) dates_[DateSlot(id)] = value;
  }
  void Get(DISPID id, int32_t& out) const { out = IntSlot(id) < 0 ? 0 : ints_[IntSlot(id)]; }
  void Put(DISPID id, int32_t value) {
    if (IntSlot(id) >= 0) ints_[IntSlot(id)] = value;
  }

 protected:
  const easlink_detail::TDispName* DispNames(size_t& count) override;
  HRESULT InvokeMember(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) override;

 private:
  static constexpr DISPID kFirstId = 301;
  // Slots of the non-text values by DISPID; -1 for the others.
  static constexpr int DateSlot(DISPID id) { return id == 301 ? 0 : id == 304 ? 1 : -1; }
  static constexpr int IntSlot(DISPID id) {
    return id == 317 ? 0 : id == 353 ? 1 : id == 354 ? 2 : id == 355 ? 3 : id == 357 ? 4 : -1;
  }
  template <class T>
  HRESULT DispValue(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result);

  double dates_[2] = {};
  int32_t ints_[5] = {};
  TContactTexts texts_;
};

EASLINK_ITEM_CLASS(TASReqSync, IASReqSync, EASLINK_ASREQSYNC_PROPS)
EASLINK_ITEM_CLASS(TASReqCollection, IASReqCollection, EASLINK_ASREQCOLLECTION_PROPS)
EASLINK_ITEM_CLASS(TASReqOption, IASReqOption, EASLINK_ASREQOPTION_PROPS)
EASLINK_ITEM_CLASS(TASReqAddCmd, IASReqAddCmd, EASLINK_ASREQADDCMD_PROPS)
EASLINK_ITEM_CLASS(TASReqChangeCmd, IASReqChangeCmd, EASLINK_ASREQCHANGECMD_PROPS)
EASLINK_ITEM_CLASS(TASReqDeleteCmd, IASReqDeleteCmd, EASLINK_ASREQDELETECMD_PROPS)
EASLINK_ITEM_CLASS(TASReqFetchCmd, IASReqFetchCmd, EASLINK_ASREQFETCHCMD_PROPS)
EASLINK_ITEM_CLASS(TASString, IASString, EASLINK_ASSTRING_PROPS)

// The list class (ASVariantList). Not an item.
class TASVariantList : public TInterfaced<IASVariantList> {
 public:
  TASVariantList() = default;
  HRESULT Add(IASVariant* val) override;
  HRESULT get_Count(int32_t* out) override;
  HRESULT GetAt(int32_t index, IASVariant** out) override;
  HRESULT Clear() override;
  HRESULT AddList(IASVariantList* list) override;
  HRESULT GetIDsOfNames(const std::string& name, DISPID* id) override;
  HRESULT Invoke(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) override;

  // Appends any object as it is (late-bound callers can store non-items,
  // which GetAt then reports as nil).
  void AddObject(TRefPtr<IInterface> object) { items_.push_back(std::move(object)); }
  void Reserve(size_t count) { items_.reserve(count); }
  size_t Size() const { return items_.size(); }

 protected:
  ~TASVariantList() override;
  void* QueryOtherInterface(const TGuid& iid) override {
    return iid == IDispatch::IID ? static_cast<IDispatch*>(this) : nullptr;
  }

 private:
  std::vector<TRefPtr<IInterface>> items_;
  TComObjectCounter counter_;
};

// Creates a new list / item, holding one reference.
TRefPtr<IASVariantList> NewASList();

// Every creatable class of the library (for the class factories and registration).
extern const TComClassEntry kEaslinkClasses[];
extern const size_t kEaslinkClassCount;
extern const TComServerInfo kEaslinkServer;
