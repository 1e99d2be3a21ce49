// Reference-counted interfaces with QueryInterface by interface id, and the
// one intrusive smart pointer used for them everywhere. This is the bottom of
// the COM-style layer; class factories and activation live in platform/.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

inline bool Succeeded(HRESULT hr) { return hr >= 0; }
inline bool Failed(HRESULT hr) { return hr < 0; }

// A 128-bit interface or class id, written "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct TGuid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};

  friend constexpr bool operator==(const TGuid& a, const TGuid& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  friend constexpr bool operator<(const TGuid& a, const TGuid& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    return false;
  }

  // Upper-case braced form.
  std::string ToString() const;
  // Parses the braced (or bare) form; false on any malformed text.
  static bool TryParse(const std::string& text, TGuid& out);
};

namespace guid_detail {
constexpr int HexDigit(char c) {
  return (c >= '0' && c <= '9') ? c - '0'
         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                  : throw "bad hex digit in interface id";
}
constexpr uint64_t Hex(const char* s, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v * 16 + static_cast<uint64_t>(HexDigit(s[i]));
  return v;
}
}  // namespace guid_detail

// Compile-time id from its braced text: MakeGuid("{5D9B1D3D-5D01-4E6A-B75C-9F2689EEC7B7}").
constexpr TGuid MakeGuid(const char (&s)[39]) {
  using guid_detail::Hex;
  TGuid g{};
  g.Data1 = static_cast<uint32_t>(Hex(s + 1, 8));
  g.Data2 = static_cast<uint16_t>(Hex(s + 10, 4));
  g.Data3 = static_cast<uint16_t>(Hex(s + 15, 4));
  g.Data4[0] = static_cast<uint8_t>(Hex(s + 20, 2));
  g.Data4[1] = static_cast<uint8_t>(Hex(s + 22, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(Hex(s + 25 + 2 * i, 2));
  return g;
}

// Root of every reference-counted interface. Each derived interface declares
// `static constexpr TGuid IID`.
class IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(const TGuid& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IInterface() = default;
};

// Implements reference counting and QueryInterface for the listed interfaces
// (each must derive from IInterface and carry an IID). The object deletes
// itself when the last reference goes; create it with `new` and hand it
// straight to a TRefPtr.
template <class... Ifaces>
class TInterfaced : public Ifaces... {
 public:
  TInterfaced() = default;
  TInterfaced(const TInterfaced&) = delete;
  TInterfaced& operator=(const TInterfaced&) = delete;

  uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryInterface(const TGuid& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IInterface::IID) {
      *out = static_cast<IInterface*>(static_cast<FirstIface*>(this));
    } else {
      (void)((iid == Ifaces::IID ? (*out = static_cast<Ifaces*>(this), true) : false) || ...);
      if (*out == nullptr) *out = QueryOtherInterface(iid);
    }
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

 protected:
  ~TInterfaced() override = default;
  // Lets an object answer for base interfaces of its interfaces; returns the
  // pointer to hand out (without a reference) or nullptr.
  virtual void* QueryOtherInterface(const TGuid&) { return nullptr; }

 private:
  template <class First, class...>
  struct FirstOf { using type = First; };
  using FirstIface = typename FirstOf<Ifaces...>::type;
  std::atomic<uint32_t> refs_{0};
};

// Intrusive smart pointer for IInterface objects: AddRef on copy, Release on
// destruction. Never pair AddRef/Release by hand at call sites.
template <class T>
class TRefPtr {
 public:
  TRefPtr() = default;
  TRefPtr(std::nullptr_t) {}
  TRefPtr(T* p) : p_(p) {  // NOLINT: implicit on purpose, like a raw interface pointer
    if (p_) p_->AddRef();
  }
  TRefPtr(const TRefPtr& o) : TRefPtr(o.p_) {}
  TRefPtr(TRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TRefPtr(const TRefPtr<U>& o) : TRefPtr(static_cast<T*>(o.get())) {}
  ~TRefPtr() {
    if (p_) p_->Release();
  }
  TRefPtr& operator=(TRefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Takes over a pointer that already carries a reference (QueryInterface out values).
  static TRefPtr Adopt(T* p) {
    TRefPtr r;
    r.p_ = p;
    return r;
  }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(p_, nullptr); }
  // Out-parameter slot for functions that return a referenced pointer.
  T** Receive() {
    reset();
    return &p_;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { TRefPtr().swap(*this); }
  void swap(TRefPtr& o) noexcept { std::swap(p_, o.p_); }

  // Asks the object for another interface; null when it has none.
  template <class U>
  TRefPtr<U> As() const {
    if (!p_) return {};
    void* out = nullptr;
    if (Failed(p_->QueryInterface(U::IID, &out))) return {};
    return TRefPtr<U>::Adopt(static_cast<U*>(out));
  }

  friend bool operator==(const TRefPtr& a, const TRefPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const TRefPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// Convenience: `auto obj = MakeRef<TFoo>(args...)` gives a TRefPtr<TFoo>.
template <class T, class... Args>
TRefPtr<T> MakeRef(Args&&... args) {
  return TRefPtr<T>(new T(std::forward<Args>(args)...));
}
