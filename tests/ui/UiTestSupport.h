// Shared set-up of the dialog tests: a private folder, the English texts,
// an open log and a settings store of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"

class TStorageManager;

// Records the message boxes a dialog asked for instead of showing them.
struct TInfoBoxRecord {
  std::vector<std::string> texts;
  std::vector<std::string> titles;
};

class TDialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Log();

  TTestDir dir_;
  std::unique_ptr<TStorageManager> store_;
  TInfoBoxRecord boxes_;
};
