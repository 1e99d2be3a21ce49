/*
 * Loads the two helper libraries with dlopen and keeps their entry points in file-level state. The
 * address-book library is loaded once, its three entry points are checked together and published
 * through SetTavrinBookApi. The hook library may be loaded several times; each handle is kept, so
 * FreeTavrinHook can close them all after a single UnInitAddInHook call.
 */
#include "HelperLibraries.h"

#include <dlfcn.h>

#include <vector>

#include "AddInLogFile.h"

namespace {

TTavrinBookApi g_bookApi;
void* g_bookHandle = nullptr;
// One handle per load: the library's load count goes back to zero when the
// add-in disconnects.
std::vector<void*> g_hookHandles;
TUnInitAddInHook g_unInitHook = nullptr;

// dlerror returns null when no error is pending, hence the fallback text.
std::string LastLoadError() {
  const char* why = ::dlerror();
  return why ? why : "unknown reason";
}

template <class T>
T Symbol(void* handle, const char* name) {
  return reinterpret_cast<T>(::dlsym(handle, name));
}

}  // namespace

const TTavrinBookApi& GetTavrinBookApi() { return g_bookApi; }

void SetTavrinBookApi(const TTavrinBookApi& api) { g_bookApi = api; }

bool LoadTavrinBook(const std::string& folder) {
  // A second call loads nothing and only answers whether the published entry points are complete.
  if (g_bookHandle) return g_bookApi.Complete();
  const std::string path = folder + kTavrinBookFileName;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    AddInLog(alError, "LoadLibrary " + path + " failed: " + LastLoadError());
    return false;
  }
  TTavrinBookApi api;
  api.FreeAndNilOutWStr = Symbol<TFreeAndNilOutWStr>(handle, "FreeAndNilOutWStr");
  api.PopupAddressBookMenu = Symbol<TPopupAddressBookMenu>(handle, "PopupAddressBookMenu");
  api.ShowModalAddressBook = Symbol<TShowModalAddressBook>(handle, "ShowModalAddressBook");
  // A library that lacks any entry point is closed again, so nothing stays loaded and the
  // published entry points keep their earlier values.
  if (!api.Complete()) {
    AddInLog(alError, "GetProcAddress in " + path + " failed: an entry point is missing");
    ::dlclose(handle);
    return false;
  }
  g_bookHandle = handle;
  SetTavrinBookApi(api);
  return true;
}

void FreeTavrinBook() {
  // Cleared first, even when no library is loaded.
  SetTavrinBookApi(TTavrinBookApi());
  if (!g_bookHandle) return;
  ::dlclose(g_bookHandle);
  g_bookHandle = nullptr;
}

bool IsTavrinBookLoaded() { return g_bookHandle != nullptr; }

bool LoadTavrinHook(const std::string& folder) {
  const std::string path = folder + kTavrinHookFileName;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    AddInLog(alError, "LoadLibrary " + path + " failed: " + LastLoadError());
    return false;
  }
  auto init = Symbol<TInitAddInHook>(handle, "InitAddInHook");
  auto unInit = Symbol<TUnInitAddInHook>(handle, "UnInitAddInHook");
  if (!init || !unInit) {
    AddInLog(alError, "GetProcAddress in " + path + " failed: an entry point is missing");
    ::dlclose(handle);
    return false;
  }
  g_hookHandles.push_back(handle);
  // Only the last load's UnInitAddInHook is kept; FreeTavrinHook calls it once for all the loads.
  g_unInitHook = unInit;
  init();
  return true;
}

void FreeTavrinHook() {
  if (g_hookHandles.empty()) return;
  if (g_unInitHook) g_unInitHook();
  g_unInitHook = nullptr;
  for (void* handle : g_hookHandles) ::dlclose(handle);
  g_hookHandles.clear();
}

int TavrinHookLoadCount() { return static_cast<int>(g_hookHandles.size()); }
