// A small simulated window system for the code that lives inside the mail
// program (the address-book helper library, the compose-window hook, the
// add-in) and for the programs that host it: windows with a class name, a
// control id, a parent and children, a text, a screen rectangle, a user-data
// slot and a window procedure that can be replaced and chained; sent and
// posted messages; the name of the program each window belongs to.
//
// It is one shared library, so every module loaded into a host sees the
// same windows. All calls may come from any thread; window procedures are
// called without the window system's lock held, on the caller's thread
// (posted messages on the thread that dispatches them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TWindowHandle = uintptr_t;  // 0: no window
using TWParam = uintptr_t;
using TLParam = intptr_t;
using TWndResult = intptr_t;
using TWindowProc = TWndResult (*)(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam);

// Message numbers (the values the design's texts refer to).
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
// Edit fields (SimEditWindowProc): select from wParam to lParam (character
// positions; -1 as end means the end of the text); replace the selection by
// the zero-terminated UTF-16 text lParam points to, leaving the caret after it.
constexpr uint32_t EM_SETSEL = 0x00B1;
constexpr uint32_t EM_REPLACESEL = 0x00C2;

struct TScreenRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  bool operator==(const TScreenRect&) const = default;
};

// Low and high 16 bits of a message parameter.
constexpr uint32_t LowWord(uintptr_t value) { return static_cast<uint32_t>(value & 0xFFFF); }
constexpr uint32_t HighWord(uintptr_t value) { return static_cast<uint32_t>((value >> 16) & 0xFFFF); }
constexpr TWParam MakeWParam(uint32_t low, uint32_t high) { return (TWParam(high & 0xFFFF) << 16) | (low & 0xFFFF); }

// The window procedure that does nothing (answers 0).
TWndResult SimDefWindowProc(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam);

// A new window of the current process. `rect` is in screen coordinates;
// `proc` null gives SimDefWindowProc. A child is listed after its older
// siblings and lies above them. Answers 0 when `parent` is not a window.
TWindowHandle CreateSimWindow(const std::string& className, TWindowHandle parent, int controlId,
                              const TScreenRect& rect, TWindowProc proc = nullptr, const std::string& text = "");
// Sends WM_DESTROY to the window, then to its children (depth first), and
// forgets them all. False when it is not a window.
bool DestroySimWindow(TWindowHandle window);
bool IsSimWindow(TWindowHandle window);

std::string GetSimWindowClass(TWindowHandle window);
int GetSimControlId(TWindowHandle window);
TWindowHandle GetSimParent(TWindowHandle window);
std::vector<TWindowHandle> GetSimChildren(TWindowHandle window);
// The first direct child with `controlId`, or 0.
TWindowHandle GetSimChild(TWindowHandle parent, int controlId);
std::string GetSimWindowText(TWindowHandle window);
bool SetSimWindowText(TWindowHandle window, const std::string& text);
bool GetSimWindowRect(TWindowHandle window, TScreenRect& rect);
bool SetSimWindowRect(TWindowHandle window, const TScreenRect& rect);
// The program file the window belongs to (the current process at creation).
std::string GetSimWindowProcess(TWindowHandle window);
// The deepest, topmost window whose rectangle holds the point; 0 for none.
TWindowHandle SimWindowFromPoint(int x, int y);

// The user-data slot (0 initially); Set answers the previous value.
intptr_t GetSimUserData(TWindowHandle window);
intptr_t SetSimUserData(TWindowHandle window, intptr_t value);
// The window procedure; Set answers the previous one (null for no window).
TWindowProc GetSimWindowProc(TWindowHandle window);
TWindowProc SetSimWindowProc(TWindowHandle window, TWindowProc proc);
// Calls `proc` (a procedure taken from GetSimWindowProc/SetSimWindowProc).
TWndResult CallSimWindowProc(TWindowProc proc, TWindowHandle window, uint32_t message, TWParam wParam,
                             TLParam lParam);

// Calls the window's procedure now and answers its result (0 for no window).
TWndResult SendSimMessage(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam);
// Queues the message; false when it is not a window.
bool PostSimMessage(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam);
// Delivers the queued messages (those of windows destroyed meanwhile are
// dropped) and answers how many went to a window procedure.
int DispatchSimMessages();

// The procedure of an edit field: keeps a selection and answers EM_SETSEL and
// EM_REPLACESEL on the window's text (initially an empty selection at 0).
TWndResult SimEditWindowProc(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam);

// Mouse hooks for all threads of the desktop. A hook procedure gets an
// action code (0), the mouse message and a pointer to TSimMouseHookInfo, and
// passes the event on with CallNextSimMouseHook.
struct TSimMouseHookInfo {
  int X = 0, Y = 0;
  TWindowHandle Window = 0;  // the window under the mouse
};
using TSimHookHandle = uintptr_t;
using TMouseHookProc = TWndResult (*)(int code, TWParam wParam, TLParam lParam);
// Installs `proc`, which must lie in a loaded module file. Input to windows of
// another process runs the procedure of that process's own copy of the
// module: a copy of the file loaded (with that process current) from a
// private folder that mirrors the module's folder. Copies stay loaded until
// this process ends. 0 on failure.
TSimHookHandle SetSimMouseHook(TMouseHookProc proc);
bool UnhookSimMouseHook(TSimHookHandle hook);
TWndResult CallNextSimMouseHook(TSimHookHandle hook, int code, TWParam wParam, TLParam lParam);
int SimMouseHookCount();
// Mouse input at a screen point: the hooks (newest first) see it in the
// process of the window under the mouse. Answers that window (0: none).
TWindowHandle SimMouseInput(uint32_t message, int x, int y);

// The full path of the program file the calling code runs in ("the current
// process"): this process's own file until a simulation names another one.
std::string GetSimCurrentProcess();
// Empty: back to this process's own file.
void SetSimCurrentProcess(const std::string& programPath);
