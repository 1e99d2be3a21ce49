// Shared set-up of the selector tests: a private folder, the English texts,
// an open log, and a real contact tree built through TContactMgr.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ContactMgr.h"
#include "SelectContactFrm.h"
#include "support/TestSupport.h"

constexpr const char* kAccount = "demo@zentra.example";

class TSelectorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds a department under `parentId` ("PTY_0" for the company folder).
  void AddDepartment(const std::string& id, const std::string& parentId, const std::string& name);
  void AddColleague(const std::string& id, const std::string& departmentId, const std::string& email,
                    const std::string& name);
  void AddPersonal(const std::string& id, const std::string& email, const std::string& name);
  // Sales (with Sales East below it) and Support; Ann works in Sales and in
  // Support, Bob in Sales East, Carl in Support.
  void AddSalesAndSupport();
  // A window over the tree whose mailto addresses and boxes are recorded;
  // its tree is filled at once.
  std::unique_ptr<TSelectContactFrm> MakeSelector(QWidget* owner = nullptr);

  TTestDir dir_;
  std::unique_ptr<TContactMgr> contacts_;
  std::vector<std::string> opened_;
  std::vector<std::string> boxTexts_;
  bool legacy_ = false;
};
