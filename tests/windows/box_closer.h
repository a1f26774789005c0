// Records and closes every message box the current thread opens, from inside
// the test process: a WH_CBT hook sees the box being activated, reads its
// caption, text and buttons, and presses OK. With Wine's null graphics driver
// (set by cmake/wine-run.sh) the box is a real window that nobody else could
// close; the same hook works on Windows.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace scancolor_test {

struct Box {
  HWND window = nullptr;
  std::string caption;
  std::string text;
  int buttons = 0;
};

inline std::vector<Box>& Boxes() {
  static std::vector<Box> boxes;
  return boxes;
}

inline HHOOK& Hook() {
  static HHOOK hook = nullptr;
  return hook;
}

inline BOOL CALLBACK CountButton(HWND child, LPARAM counter) {
  char cls[32] = {};
  GetClassNameA(child, cls, sizeof cls);
  if (lstrcmpiA(cls, "Button") == 0) ++*reinterpret_cast<int*>(counter);
  return TRUE;
}

inline LRESULT CALLBACK CloseBoxes(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_ACTIVATE) {
    HWND dlg = reinterpret_cast<HWND>(wp);
    char cls[32] = {};
    GetClassNameA(dlg, cls, sizeof cls);
    // Only this thread's boxes: when one closes, activation can pass to a
    // box of another process on the same desktop (another test running in
    // parallel), and the hook hears of that too. A box is counted once even
    // if it is activated again.
    bool seen = GetWindowThreadProcessId(dlg, nullptr) != GetCurrentThreadId();
    for (const Box& b : Boxes()) seen = seen || b.window == dlg;
    if (!seen && lstrcmpA(cls, "#32770") == 0) {  // the dialog class MessageBox uses
      Box box;
      box.window = dlg;
      char buf[256] = {};
      GetWindowTextA(dlg, buf, sizeof buf);
      box.caption = buf;
      buf[0] = '\0';
      GetDlgItemTextA(dlg, 0xFFFF, buf, sizeof buf);  // the message's static control
      box.text = buf;
      EnumChildWindows(dlg, CountButton, reinterpret_cast<LPARAM>(&box.buttons));
      Boxes().push_back(box);
      // As if the user pressed OK once the box is up.
      PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
  }
  return CallNextHookEx(Hook(), code, wp, lp);
}

// One per test: installs the hook for the current thread and forgets the
// boxes of earlier tests.
class BoxCloser {
 public:
  BoxCloser() {
    Boxes().clear();
    Hook() = SetWindowsHookExA(WH_CBT, CloseBoxes, nullptr, GetCurrentThreadId());
  }
  ~BoxCloser() {
    if (Hook() != nullptr) UnhookWindowsHookEx(Hook());
    Hook() = nullptr;
  }
  BoxCloser(const BoxCloser&) = delete;
  BoxCloser& operator=(const BoxCloser&) = delete;

  bool installed() const { return Hook() != nullptr; }
  const std::vector<Box>& boxes() const { return Boxes(); }
};

}  // namespace scancolor_test
