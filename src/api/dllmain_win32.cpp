#include <windows.h>

// All set-up is done by the construction of the global engines when the
// library is loaded, and all tear-down by their destruction: the entry point
// has nothing to do but report success.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
