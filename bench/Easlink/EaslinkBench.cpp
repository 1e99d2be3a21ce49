// Contacts per second of turning a large Sync answer into response objects,
// against the bare path (libwbxml decode, pugixml parse and a walk of every
// element) on the same answer in the same run; and heap bytes per contact of
// the resulting object tree. Prints figures; one core.
//
//   easlink_bench [contacts] [rounds]
//   easlink_bench limits     (the costliest shapes the check still admits)
#include <malloc.h>
#include <wbxml/wbxml.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ActiveSyncWBXMLConverter.h"
#include "ActiveSyncXMLConverter.h"
#include "WbxmlAnswerBuilder.h"
#include "WbxmlValidator.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

size_t HeapInUse() { return mallinfo2().uordblks; }

size_t CountNodes(const pugi::xml_node& node, size_t& textBytes) {
  size_t n = 1;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata) textBytes += std::char_traits<char>::length(c.value());
    n += CountNodes(c, textBytes);
  }
  return n;
}

// libwbxml decode and pugixml parse and walk, without check or objects.
size_t BarePath(const std::string& wbxml) {
  WBXMLConvWBXML2XML* conv = nullptr;
  wbxml_conv_wbxml2xml_create(&conv);
  wbxml_conv_wbxml2xml_set_language(conv, WBXML_LANG_ACTIVESYNC);
  wbxml_conv_wbxml2xml_set_charset(conv, WBXML_CHARSET_UTF_8);
  wbxml_conv_wbxml2xml_set_gen_type(conv, WBXML_GEN_XML_INDENT);
  std::string input = wbxml;
  WB_UTINY* out = nullptr;
  WB_ULONG len = 0;
  wbxml_conv_wbxml2xml_run(conv, reinterpret_cast<WB_UTINY*>(input.data()), static_cast<WB_ULONG>(input.size()), &out,
                           &len);
  pugi::xml_document doc;
  doc.load_buffer(out, len);
  std::free(out);
  wbxml_conv_wbxml2xml_destroy(conv);
  size_t textBytes = 0;
  return CountNodes(doc, textBytes) + textBytes;
}

// What the library does with an answer.
TRefPtr<IASRespSync> FullPath(const std::string& wbxml) {
  std::string text = RemoveDoctype(SanitizeUtf8(WbxmlToXml(wbxml)));
  pugi::xml_document doc;
  LoadXmlText(doc, text);
  return ReadSyncResponse(doc.child("Sync"));
}

int CountCommands(IASRespSync* resp) {
  TRefPtr<IASVariantList> cols, cmds;
  resp->get_CollectionList(cols.Receive());
  TRefPtr<IASVariant> first;
  if (cols) cols->GetAt(0, first.Receive());
  auto col = first.As<IASRespCollection>();
  int32_t n = 0;
  if (col) col->get_CmdList(cmds.Receive());
  if (cmds) cmds->get_Count(&n);
  return n;
}

// Answers at the check's limits, built to be as slow for libwbxml as the
// limits allow: the widest element with deep chains between its children
// (each sibling walk crosses far-apart nodes), and the most elements.
int Limits() {
  using namespace wbxml_answer;
  std::string widest = Header();
  Open(widest, kSync);
  for (unsigned long long i = 0; (i + 1) * i / 2 <= kWbxmlMaxSiblingSteps; ++i) {
    for (int d = 0; d < kWbxmlMaxDepth - 2; ++d) Open(widest, kCollection);
    widest += std::string("\x03x\x00", 3);
    for (int d = 0; d < kWbxmlMaxDepth - 2; ++d) Close(widest);
  }
  Close(widest);
  std::string most = Header();
  Open(most, kSync);
  for (unsigned made = 1; made + 52 <= kWbxmlMaxItems;) {
    Open(most, kCollections);
    for (int s = 0; s < 100 && made + 52 <= kWbxmlMaxItems; ++s, made += 51) {
      Open(most, kCollection);
      for (int e = 0; e < 50; ++e) most.push_back(0x0B);
      Close(most);
    }
    Close(most);
    ++made;
  }
  Close(most);
  for (const auto& [name, wbxml] : {std::pair{"widest element", &widest}, std::pair{"most elements", &most}}) {
    std::string why;
    if (!ValidateActiveSyncWbxml(*wbxml, &why)) {
      std::printf("%s: refused: %s\n", name, why.c_str());
      return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    TRefPtr<IASRespSync> resp = FullPath(*wbxml);
    auto t1 = std::chrono::steady_clock::now();
    std::printf("%-15s %8zu WBXML bytes: check + decode + objects %8.1f ms\n", name, wbxml->size(),
                Seconds(t1 - t0) * 1e3);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "limits") return Limits();
  // By default a window as large as a client may ask for; larger answers
  // are refused by the check (and timed as such).
  int contacts = argc > 1 ? std::atoi(argv[1]) : 512;
  int rounds = argc > 2 ? std::atoi(argv[2]) : (contacts <= 1000 ? 200 : 5);
  std::string wbxml = wbxml_answer::SyncAnswer(contacts);
  std::printf("answer: %d contacts, %zu WBXML bytes\n", contacts, wbxml.size());
  std::string why;
  if (!ValidateActiveSyncWbxml(wbxml, &why)) {
    double refuse = 1e9;
    for (int r = 0; r < rounds; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      std::string xml = WbxmlToXml(wbxml);
      auto t1 = std::chrono::steady_clock::now();
      if (!xml.empty()) return 1;
      refuse = std::min(refuse, Seconds(t1 - t0));
    }
    std::printf("refused in %.1f ms: %s\n", refuse * 1e3, why.c_str());
    return 0;
  }

  double bare = 1e9, full = 1e9, checkOnly = 1e9;
  size_t sink = 0;
  // Parts alternate; the best of each over the rounds counts. No tree is
  // alive while the parts without objects run.
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    sink += BarePath(wbxml);
    auto t1 = std::chrono::steady_clock::now();
    TRefPtr<IASRespSync> resp = FullPath(wbxml);
    auto t2 = std::chrono::steady_clock::now();
    if (CountCommands(resp.get()) != contacts) {
      std::printf("wrong command count\n");
      return 1;
    }
    resp = nullptr;
    auto t3 = std::chrono::steady_clock::now();
    WbxmlToXml(wbxml);
    auto t4 = std::chrono::steady_clock::now();
    bare = std::min(bare, Seconds(t1 - t0));
    full = std::min(full, Seconds(t2 - t1));
    checkOnly = std::min(checkOnly, Seconds(t4 - t3));
  }

  malloc_trim(0);  // heap figures from a settled heap
  size_t before = HeapInUse();
  TRefPtr<IASRespSync> held = FullPath(wbxml);
  size_t after = HeapInUse();

  std::printf("bare path (libwbxml + pugixml parse and walk): %8.1f ms  %9.0f contacts/s\n", bare * 1e3, contacts / bare);
  std::printf("library path (check + decode + objects):       %8.1f ms  %9.0f contacts/s  (%.2fx the bare time)\n",
              full * 1e3, contacts / full, full / bare);
  std::printf("  of which check + decode to XML:              %8.1f ms\n", checkOnly * 1e3);
  std::printf("response tree: %.0f heap bytes per contact\n", static_cast<double>(after - before) / contacts);
  return sink == 0 ? 1 : 0;
}
