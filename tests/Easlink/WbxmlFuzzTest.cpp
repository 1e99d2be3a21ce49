// Mutated and random WBXML through the whole answer path: check, libwbxml,
// XML loading and the readers. The test passes when nothing crashes (the
// sanitizer build turns memory faults into failures) and the mutations keep
// reaching libwbxml.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "ActiveSyncWBXMLConverter.h"
#include "ActiveSyncXMLConverter.h"
#include "WbxmlValidator.h"

namespace {

const char* const kCorpus[] = {
    "<Sync xmlns=\"AirSync:\"><Collections><Collection><SyncKey>k9</SyncKey><CollectionId>7</CollectionId>"
    "<Status>1</Status><MoreAvailable/><Commands><Add><ServerId>7:1</ServerId><ApplicationData>"
    "<FirstName xmlns=\"Contacts:\">Ann</FirstName><LastName xmlns=\"Contacts:\">Lee</LastName>"
    "<Birthday xmlns=\"Contacts:\">1980-05-04T00:00:00.000Z</Birthday>"
    "<Categories xmlns=\"Contacts:\"><Category>ADD:3</Category></Categories>"
    "<Picture xmlns=\"Contacts:\">aGVsbG8=</Picture>"
    "<Body xmlns=\"AirSyncBase:\"><Type>1</Type><EstimatedDataSize>4</EstimatedDataSize><Data>note</Data></Body>"
    "<IMAddress xmlns=\"Contacts2:\">im</IMAddress></ApplicationData></Add>"
    "<Change><ServerId>7:2</ServerId><ApplicationData><Email1Address xmlns=\"Contacts:\">b@zentra.example"
    "</Email1Address></ApplicationData></Change><Delete><ServerId>7:3</ServerId></Delete>"
    "<SoftDelete><ServerId>7:4</ServerId></SoftDelete></Commands>"
    "<Responses><Add><ClientId>c</ClientId><ServerId>7:5</ServerId><Status>1</Status></Add>"
    "<Fetch><ServerId>7:6</ServerId><Status>1</Status><ApplicationData><FileAs xmlns=\"Contacts:\">F</FileAs>"
    "</ApplicationData></Fetch></Responses></Collection></Collections></Sync>",
    "<Sync xmlns=\"AirSync:\"><Status>3</Status><Limit>100</Limit></Sync>",
    "<FolderSync xmlns=\"FolderHierarchy:\"><Status>1</Status><SyncKey>1</SyncKey><Changes><Count>2</Count>"
    "<Add><ServerId>2</ServerId><ParentId>0</ParentId><DisplayName>Contacts</DisplayName><Type>9</Type></Add>"
    "<Add><ServerId>3</ServerId><ParentId>0</ParentId><DisplayName>Company</DisplayName><Type>14</Type></Add>"
    "</Changes></FolderSync>",
};

// Runs one buffer through everything an answer goes through.
bool Feed(const std::string& wbxml) {
  // WbxmlToXml gives an empty string when libwbxml can't decode the bytes. Feed reports only that,
  // so true means decoded, not that the XML loaded or that a reader found anything.
  std::string xml = WbxmlToXml(wbxml);
  if (xml.empty()) return false;
  pugi::xml_document doc;
  // The same clean-up order as the answer path: invalid UTF-8 is repaired first, then the DOCTYPE
  // is removed, then pugixml loads the text. A failed load is not an error here.
  if (LoadXmlText(doc, RemoveDoctype(SanitizeUtf8(xml)))) {
    // ReadSyncResponse is called on every top-level node, not only a Sync root, so this reader
    // also meets FolderSync and mangled roots.
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
      TRefPtr<IASRespSync> resp = ReadSyncResponse(n);
      (void)resp;
    }
    // The results are dropped; only getting this far without a crash counts.
    TRefPtr<IASVariantList> folders = ReadFolderSyncResponse(doc);
    (void)folders;
  }
  return true;
}

// Applies one to four random edits to a copy of the seed. An edit that empties the string ends the
// loop early, because each case needs a position inside it.
std::string Mutate(const std::string& seed, std::mt19937& rng) {
  std::string s = seed;
  std::uniform_int_distribution<int> byteDist(0, 255);
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits && !s.empty(); ++e) {
    size_t pos = rng() % s.size();
    switch (rng() % 7) {
      case 0: s[pos] = static_cast<char>(s[pos] ^ (1 << (rng() % 8))); break;  // bit flip
      case 1: s[pos] = static_cast<char>(byteDist(rng)); break;
      case 2: s.insert(pos, 1, static_cast<char>(byteDist(rng))); break;
      // erase clamps a count that runs past the end, so near the end fewer than four bytes go.
      case 3: s.erase(pos, 1 + rng() % 4); break;
      // Truncating at position 0 empties the string, which stops any further edits.
      case 4: s.resize(pos); break;  // truncation
      case 5: {  // interesting WBXML tokens
        static const char kTokens[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x40, 0x43, static_cast<char>(0x83),
                                       static_cast<char>(0xC3), static_cast<char>(0xFF), static_cast<char>(0x80)};
        s.insert(pos, 1, kTokens[rng() % sizeof kTokens]);
        break;
      }
      case 6: {  // duplicate a slice (deeper nesting, repeated elements)
        size_t len = 1 + rng() % 16;
        // Near the end the slice comes out shorter than len. It goes in at a fresh random
        // position, which may fall inside the copied range.
        std::string slice = s.substr(pos, len);
        s.insert(rng() % s.size(), slice);
        break;
      }
    }
  }
  return s;
}

TEST(WbxmlFuzzTest, MutatedAnswersNeverCrashTheAnswerPath) {
  std::vector<std::string> seeds;
  for (const char* xml : kCorpus) {
    // Each corpus document is encoded to WBXML and must decode unmutated, so a later failure comes
    // from a mutation, not from the seed.
    seeds.push_back(XmlToWbxml(xml));
    ASSERT_FALSE(seeds.back().empty());
    ASSERT_TRUE(Feed(seeds.back()));
  }
  // A fixed seed makes every run produce the same mutations, so a crash reproduces.
  std::mt19937 rng(20261214);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int runs = 0, accepted = 0, decoded = 0;
  // Stops at 20000 runs or 20 seconds, whichever comes first. The seeds are used in turn by run
  // number.
  for (; runs < 20000 && std::chrono::steady_clock::now() < deadline; ++runs) {
    std::string input = Mutate(seeds[static_cast<size_t>(runs) % seeds.size()], rng);
    if (ValidateActiveSyncWbxml(input)) ++accepted;
    if (Feed(input)) ++decoded;
  }
  // The mutations must keep reaching libwbxml, or the test proves nothing.
  EXPECT_GT(accepted, runs / 20) << runs << " runs";
  // Both counts must exceed one run in twenty, so after 20000 runs each needs more than 1000.
  EXPECT_GT(decoded, runs / 20) << runs << " runs";
  // This only compares totals. The libFuzzer entry traps on any single input that decodes without
  // passing ValidateActiveSyncWbxml.
  EXPECT_LE(decoded, accepted);
}

TEST(WbxmlFuzzTest, RandomBuffersWithAValidHeaderNeverCrash) {
  std::mt19937 rng(4242);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int runs = 0;
  for (; runs < 20000 && std::chrono::steady_clock::now() < deadline; ++runs) {
    // Every buffer starts with the same four header bytes, so parsing gets past the header into
    // the random body of 0 to 63 bytes.
    std::string input("\x03\x01\x6A\x00", 4);
    size_t len = rng() % 64;
    for (size_t i = 0; i < len; ++i) {
      // Mostly small tokens so that element structures come about.
      uint32_t r = rng();
      // One byte in four takes any value from bits 8 to 15 of r. The rest are reduced below 0x60.
      input.push_back(static_cast<char>(r % 4 == 0 ? (r >> 8) & 0xFF : (r >> 8) % 0x60));
    }
    // The result is ignored: most of these buffers won't decode, and only a crash matters.
    Feed(input);
  }
  // This only shows that the loop ran at least once before the deadline.
  EXPECT_GT(runs, 0);
}

}  // namespace
