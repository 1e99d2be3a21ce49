/*
 * Gives the whole test program one scratch folder and one add-in log through a gtest global
 * environment, whose SetUp fixes the log path and writes a first entry before any test runs. The
 * log helpers reread that file in full, and TScopedTimeZone swaps TZ for a scope.
 */
#include "CommandTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "AddInLogFile.h"
#include "support/TestSupport.h"

namespace {

class TAddInLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TTestDir>();
    path_ = GetAddInLogFileName();
    AddInLog(alInfo, "command tests start");
  }
  void TearDown() override { dir_.reset(); }
  const std::string& Path() const { return path_; }

 private:
  std::unique_ptr<TTestDir> dir_;
  std::string path_;
};

TAddInLogEnvironment* const gLogEnvironment =
    static_cast<TAddInLogEnvironment*>(::testing::AddGlobalTestEnvironment(new TAddInLogEnvironment));

}  // namespace

const std::string& AddInLogPath() { return gLogEnvironment->Path(); }

size_t AddInLogSize() { return ReadFileText(AddInLogPath()).size(); }

std::string AddInLogSince(size_t offset) {
  std::string text = ReadFileText(AddInLogPath());
  // An offset at or past the end gives an empty string.
  return offset < text.size() ? text.substr(offset) : std::string();
}

TScopedTimeZone::TScopedTimeZone(const char* zone) {
  if (const char* old = std::getenv("TZ")) saved_ = old;
  ::setenv("TZ", zone, 1);
  // tzset makes the C library's time functions see the new TZ.
  tzset();
}

TScopedTimeZone::~TScopedTimeZone() {
  if (saved_)
    ::setenv("TZ", saved_->c_str(), 1);
  else
    ::unsetenv("TZ");
  tzset();
}
