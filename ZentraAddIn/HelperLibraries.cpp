#include "HelperLibraries.h"

namespace {
TTavrinBookApi g_bookApi;
}

const TTavrinBookApi& GetTavrinBookApi() { return g_bookApi; }

void SetTavrinBookApi(const TTavrinBookApi& api) { g_bookApi = api; }
