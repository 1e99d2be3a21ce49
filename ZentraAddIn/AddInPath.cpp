/*
 * Finds the add-in's own folder from the library file that dladdr reports for GetAddInDir, and
 * forwards the data and temporary folders.
 */
#include "AddInPath.h"

#include <dlfcn.h>

#include "TavrinPath.h"

std::string GetAddInDir() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&GetAddInDir), &info) || !info.dli_fname) return "";
  std::string path = info.dli_fname;
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string("./") : path.substr(0, cut + 1);
}

std::string GetAddInDataDir() { return GetDataDir(); }

std::string GetAddInTempDir() { return GetTempDir(); }
