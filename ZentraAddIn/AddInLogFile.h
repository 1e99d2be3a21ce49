// The add-in's log (module LogFile): "Tavrin_OutlookAddin.log" in the
// suite's temporary folder, opened at the first entry (appended to, a
// banner first) and closed when the process ends. Logging never throws.
#pragma once

#include <ctime>
#include <string>

enum TAddInLogLevel { alInfo = 0, alWarn = 1, alError = 2 };

// Writes one entry. Safe from any thread.
void AddInLog(int level, const std::string& text);
// An error entry for a failed call: "<file without folders>(<line>)FAILED!!
// GetLastError: <code>".
void AddInLogFailure(const char* sourceFile, int line, int lastError);

// The three banner lines, each with CR LF.
std::string AddInLogBanner();
// One entry line as written (CR LF at its end), or the 21 characters
// "No ENOUGH BUFFER!!!!!" (no line end) when it would not fit the entry
// buffer of 10,240 bytes.
std::string FormatAddInLogLine(int level, const std::string& text, int threadId, const std::tm& local);
// The log's file name; empty when the temporary folder cannot be had.
std::string GetAddInLogFileName();
