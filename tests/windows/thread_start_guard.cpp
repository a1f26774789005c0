// Compiled into every Windows test program (through gtest_main's interface
// sources): the process does not end while one of its threads is still being
// started.
//
// googletest's thread-local registry starts a watcher thread at a program's
// first assertion (created suspended, then resumed). On a busy machine Wine 8
// can take longer to start that thread than the test takes to run; when the
// process ends first, Wine stops the half-started thread with SIGQUIT and its
// handler, reading a thread block that is not there yet, dies of SIGSEGV. The
// whole program then ends by a signal after its tests passed (core dumps of
// the i686 loader show the main thread in NtTerminateProcess and the watcher
// in its first server call). A thread that has reached the loader's thread
// attach is fully started, so at exit the program waits until every other
// thread of the process has attached (or gone). On Windows the wait ends at
// once.
#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long> g_started{0};  // threads past their attach and not yet detached

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) ++g_started;
  if (reason == DLL_THREAD_DETACH) --g_started;
}

// The threads of this process other than the caller, as the system lists them.
long OtherThreads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  long count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

void WaitForThreadStarts() {
  // Bounded so that a thread that never starts cannot hold the program for
  // ever; it says so, since the exit that follows may then crash.
  const ULONGLONG deadline = GetTickCount64() + 120000;
  while (OtherThreads() > g_started.load()) {
    if (GetTickCount64() > deadline) {
      std::fprintf(stderr, "thread start guard: a thread of this process never started\n");
      return;
    }
    Sleep(1);
  }
}

[[maybe_unused]] const int g_registered = std::atexit(WaitForThreadStarts);

}  // namespace

// The loader calls the executable's TLS callbacks on every thread attach and
// detach; the section name places this one in the CRT's callback list.
extern "C" __attribute__((used, section(".CRT$XLS")))
const PIMAGE_TLS_CALLBACK scancolor_thread_start_guard = OnThreadEvent;
