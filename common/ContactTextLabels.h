// The contact text: what the tray program's Outlook view gives the MAPI
// host for one contact, and what the wrapper library (MAPIEx) reads back.
// One line per entry, "Label:value" and CR LF, in the order below (three
// labels come twice; a reader keeps the first value). Both sides take the
// labels from here: a label only one side knew would be read as part of the
// value before it.
//
// A line break inside a value is written as CR LF and one blank, and a
// reader joins such a line to the value with a line break (dropping the
// blank), so no value can begin a line of its own and pass for a label.
#pragma once

// X(label, TContactItem field) for each entry, in order.
#define TAVRIN_CONTACT_TEXT_LABELS(X) \
  X("AssistantName", AssistantName) \
  X("AssistantTelephoneNumber", AssistantPhoneNumber) \
  X("Business2TelephoneNumber", Business2PhoneNumber) \
  X("BusinessAddressCity", BusinessAddressCity) \
  X("BusinessTelephoneNumber", BusinessPhoneNumber) \
  X("WebPage", WebPage) \
  X("BusinessAddressCountry", BusinessAddressCountry) \
  X("Department", Department) \
  X("Email1Address", Email1Address) \
  X("Email2Address", Email2Address) \
  X("Email3Address", Email3Address) \
  X("BusinessFaxNumber", BusinessFaxNumber) \
  X("FileAs", FileAs) \
  X("Alias", Alias) \
  X("FirstName", FirstName) \
  X("MiddleName", MiddleName) \
  X("HomeAddressCity", HomeAddressCity) \
  X("HomeAddressCountry", HomeAddressCountry) \
  X("HomeFaxNumber", HomeFaxNumber) \
  X("HomeTelephoneNumber", HomePhoneNumber) \
  X("Home2TelephoneNumber", Home2PhoneNumber) \
  X("BusinessFaxNumber", BusinessFaxNumber) \
  X("HomeTelephoneNumber", HomePhoneNumber) \
  X("Home2TelephoneNumber", Home2PhoneNumber) \
  X("HomeAddressPostalCode", HomeAddressPostalCode) \
  X("HomeAddressState", HomeAddressState) \
  X("HomeAddressStreet", HomeAddressStreet) \
  X("MobileTelephoneNumber", MobilePhoneNumber) \
  X("Suffix", Suffix) \
  X("CompanyName", CompanyName) \
  X("OtherAddressCity", OtherAddressCity) \
  X("OtherAddressCountry", OtherAddressCountry) \
  X("CarTelephoneNumber", CarPhoneNumber) \
  X("OtherAddressPostalCode", OtherAddressPostalCode) \
  X("OtherAddressState", OtherAddressState) \
  X("OtherAddressStreet", OtherAddressStreet) \
  X("PagerNumber", PagerNumber) \
  X("Title", Title) \
  X("BusinessAddressPostalCode", BusinessAddressPostalCode) \
  X("LastName", LastName) \
  X("Spouse", Spouse) \
  X("BusinessAddressState", BusinessAddressState) \
  X("BusinessAddressStreet", BusinessAddressStreet) \
  X("JobTitle", JobTitle) \
  X("YomiFirstName", YomiFirstName) \
  X("YomiLastName", YomiLastName) \
  X("YomiCompanyName", YomiCompanyName) \
  X("OfficeLocation", OfficeLocation) \
  X("RadioTelephoneNumber", RadioPhoneNumber) \
  X("Picture", Picture) \
  X("Categories", Categories) \
  X("Children", Children) \
  X("AirSyncBody_Data", AirSyncBody_Data) \
  X("AirSyncBody_Preview", AirSyncBody_Preview) \
  X("CustomerId", Contacts2_CustomerId) \
  X("GovernmentIDNumber", Contacts2_GovernmentId) \
  X("IMAddress", Contacts2_IMAddress) \
  X("IMAddress2", Contacts2_IMAddress2) \
  X("IMAddress3", Contacts2_IMAddress3) \
  X("ManagerName", Contacts2_ManagerName) \
  X("CompanyMainTelephoneNumber", Contacts2_CompanyMainPhone) \
  X("Account", Contacts2_AccountName) \
  X("NickName", Contacts2_NickName) \
  X("MMS", Contacts2_MMS) \
  X("HomeAddress", HomeCity)

// Carries the contact's server id after the entries above: the wrapper
// derives the card's entry id from it, so a create repeated after a lost
// answer rewrites the same card instead of adding a second one.
constexpr const char* kContactTextServerIdLabel = "ServerId";
