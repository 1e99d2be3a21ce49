// The account list as JSON text: written from the wrapper's records for
// GetAccounts/GetAccountsEx, read back into records for SetAccounts.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "MAPIExApi.h"

// {"account1":{...},"account2":{...}} with every field as a JSON string, in
// the fixed member order, no blanks; "{}" for no record. A null text field
// is written as "".
std::string BuildAccountListText(const TOlAccountRecord* records, int count);

// Raised when a member has the wrong JSON type.
class TAccountListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `count` zeroed records filled from the members "account1".."account<count>"
// of `json` (missing members stay zero/empty). An int field must be a JSON
// number (fractions cut, true/false/null as 1/0/0), a text field a string
// (null empty, true/false as words); anything else raises TAccountListError.
// Empty or unparsable text, or count 0, gives no records.
std::vector<TOlAccountRecord> ParseAccountListText(const std::string& json, int count);
// Frees the texts of records made by ParseAccountListText.
void FreeAccountRecords(std::vector<TOlAccountRecord>& records);
