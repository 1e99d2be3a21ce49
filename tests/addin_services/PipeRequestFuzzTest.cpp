// Feeds mutated requests to the request handler for a bounded time. Every
// payload lives in a buffer of exactly its size, so a read past the end
// shows under the sanitizers; the checks below catch wrong decisions.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

#include "OutlookAddinPipeServer.h"
#include "PipeTestSupport.h"

using namespace pipetest;

namespace {

struct TSeed {
  int16_t type;
  std::string payload;
};

std::vector<TSeed> Corpus() {
  return {
      {3, Str("alice@zentra.example")},
      {3, Str("")},
      {1, Str("alice@zentra.example") + Int32(2) + Str("a@x") + Str("b@y") + Str("S\xC3\xA9") + Int32(1) + Str("")},
      {1, Str("") + Int32(0) + Str("") + Int32(0) + Str("id")},
      {1, Str("u") + Int32(-1) + Str("") + Int32(-7) + Str("")},
      {2, Str("alice@zentra.example") + Int32(5) + Int32(1700000000) + Str("ZK-1")},
      {2, Str("") + Int32(0) + Int32(0) + Str("")},
      {7, "12345"},
  };
}

std::string Mutate(const std::string& input, std::mt19937& random, const std::vector<TSeed>& corpus) {
  std::string out = input;
  int steps = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < steps; ++i) {
    size_t at = out.empty() ? 0 : random() % (out.size() + 1);
    switch (random() % 7) {
      case 0:  // flip a byte
        if (!out.empty()) out[at % out.size()] = static_cast<char>(random());
        break;
      case 1:  // cut
        out.resize(at);
        break;
      case 2:  // insert bytes
        out.insert(at, std::string(1 + random() % 8, static_cast<char>(random())));
        break;
      case 3:  // remove a 0 byte, merging two strings or cutting one open
        if (size_t zero = out.find('\0', at); zero != std::string::npos) out.erase(zero, 1);
        break;
      case 4:  // a count or time at an interesting value
        if (out.size() >= 4) {
          const int32_t values[] = {0, -1, 1, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u), 3, 1000};
          std::string v = Int32(values[random() % 7]);
          out.replace(std::min(at, out.size() - 4), 4, v);
        }
        break;
      case 5:  // splice in part of another seed
      {
        const std::string& other = corpus[random() % corpus.size()].payload;
        size_t from = other.empty() ? 0 : random() % other.size();
        out.insert(at, other.substr(from, random() % 16));
        break;
      }
      default:  // append zero bytes
        out.append(1 + random() % 3, '\0');
        break;
    }
  }
  if (out.size() > kPipeMaxPayload) out.resize(kPipeMaxPayload);
  return out;
}

TEST(PipeRequestFuzz, MutatedRequestsNeverReadPastTheEndOrAnswerWrongly) {
  TAccountList accounts;
  accounts.AddAccountPassword("alice@zentra.example", "secret");
  TRefPtr<TRecordingMailService> service = MakeRef<TRecordingMailService>();
  std::vector<TSeed> corpus = Corpus();
  std::mt19937 random(20261214);
  const auto budget = std::chrono::seconds(3);
  const auto start = std::chrono::steady_clock::now();
  int runs = 0;
  int answered[4] = {};
  for (; runs < 200000 && std::chrono::steady_clock::now() - start < budget; ++runs) {
    const TSeed& seed = corpus[random() % corpus.size()];
    int16_t type = random() % 10 == 0 ? static_cast<int16_t>(random()) : seed.type;
    std::string payload = Mutate(seed.payload, random, corpus);
    std::vector<uint8_t> buffer(payload.begin(), payload.end());
    if (buffer.empty()) buffer.reserve(1);
    size_t queuedBefore = service->Count();
    uint32_t answerLength = 12345;
    bool answer = ProcessAddinRequest(type, buffer.data(), static_cast<uint32_t>(payload.size()), answerLength,
                                      accounts, service.get());
    size_t queued = service->Count() - queuedBefore;
    SCOPED_TRACE("run " + std::to_string(runs) + " type " + std::to_string(type));
    if (type <= 0 || type > 3) {
      ASSERT_TRUE(answer);
      ASSERT_EQ(answerLength, payload.size());
      ASSERT_EQ(std::string(buffer.begin(), buffer.end()), payload);  // echoed unchanged
      ASSERT_EQ(queued, 0u);
      continue;
    }
    if (answer) ++answered[type];
    if (type == 3) {
      ASSERT_EQ(queued, 0u);
      if (answer) {
        ASSERT_EQ(answerLength, 1u);
        // Valid exactly for the one account with a password, with nothing after the address.
        bool alice = payload == Str("alice@zentra.example");
        ASSERT_EQ(buffer[0], alice ? 1 : 0);
      } else {
        ASSERT_EQ(answerLength, 0u);
      }
      continue;
    }
    // Recall and report: an answer means exactly one queued request and an empty answer.
    if (answer) {
      ASSERT_EQ(queued, 1u);
      ASSERT_EQ(answerLength, 0u);
    } else {
      ASSERT_LE(queued, 1u);
    }
  }
  std::cout << "[ fuzz     ] " << runs << " requests; answered recall " << answered[1] << ", report " << answered[2]
            << ", check " << answered[3] << "\n";
  EXPECT_GT(runs, 1000);
  // The mutations keep some requests well-formed, so the answered paths are exercised.
  EXPECT_GT(answered[1] + answered[2] + answered[3], 0);
}

TEST(PipeRequestFuzz, WhatTheClientPacksTheServerReadsBack) {
  TAccountList accounts;
  TRefPtr<TRecordingMailService> service = MakeRef<TRecordingMailService>();
  std::mt19937 random(7);
  auto text = [&](size_t maxLength) {
    std::string s(random() % (maxLength + 1), 'x');
    for (char& c : s) c = static_cast<char>(1 + random() % 255);  // any byte but 0
    return s;
  };
  for (int run = 0; run < 300; ++run) {
    std::vector<std::string> recipients(random() % 5);
    for (auto& r : recipients) r = text(40);
    std::string account = text(30), subject = text(60), messageId = text(20);
    int32_t time = static_cast<int32_t>(random());
    uint8_t buffer[kPipeMaxPayload];
    TPipePayloadWriter writer(buffer, sizeof buffer);
    writer.PutString(account);
    writer.PutInt32(static_cast<int32_t>(recipients.size()));
    for (auto& r : recipients) writer.PutString(r);
    writer.PutString(subject);
    writer.PutInt32(time);
    writer.PutString(messageId);
    ASSERT_TRUE(writer.Ok());
    uint32_t answerLength = 0;
    ASSERT_TRUE(ProcessAddinRequest(1, buffer, writer.Length(), answerLength, accounts, service.get()));
    auto request = service->Requests().back();
    TMailRecallInfo* info = request.recalls->Get(0);
    EXPECT_EQ(request.account, account);
    EXPECT_EQ(info->GetRecipients(), recipients);
    EXPECT_EQ(info->GetSubject(), subject);
    EXPECT_EQ(info->GetSendTime(), time);
    EXPECT_EQ(info->GetMessageId(), messageId.empty() ? "outlook" : messageId);
  }
}

}  // namespace
