// The DLL as a driver host finds it with LoadLibrary and GetProcAddress:
// every C API name undecorated, nothing else by those names, and loading,
// threads and unloading handled by an entry point that always agrees.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ExportNames() {
  std::vector<std::string> names;
  std::stringstream list(SCANCOLOR_EXPORT_LIST);  // cmake/exports.txt, comma-separated
  for (std::string name; std::getline(list, name, ',');)
    if (!name.empty()) names.push_back(name);
  return names;
}

TEST(WindowsDll, EveryExportIsFoundByItsPlainName) {
  HMODULE dll = LoadLibraryA("scancolor.dll");
  ASSERT_NE(dll, nullptr);
  const std::vector<std::string> names = ExportNames();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(dll, name.c_str())), nullptr);
    // cdecl, undecorated: neither the underscore nor a stdcall suffix.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(dll, ("_" + name).c_str())), nullptr);
  }
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(dll, "DllMain")), nullptr);
  EXPECT_TRUE(FreeLibrary(dll));
}

DWORD WINAPI CallIntoTheDll(LPVOID) {
  HMODULE dll = GetModuleHandleA("scancolor.dll");
  if (dll == nullptr) return 2;
  using Fn = int (*)(unsigned char*, uint32_t);
  auto match =
      reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, "ColorMatch_Tetra")));
  if (match == nullptr) return 3;
  unsigned char px[3] = {1, 2, 3};
  match(px, 3);
  return 0;
}

TEST(WindowsDll, LoadThreadsAndUnloadAgainAndAgain) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    HMODULE dll = LoadLibraryA("scancolor.dll");  // process attach (or a reference)
    ASSERT_NE(dll, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, CallIntoTheDll, nullptr, 0, nullptr);  // thread attach
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(thread);  // thread detach has run
    EXPECT_TRUE(FreeLibrary(dll));
  }
}

}  // namespace
