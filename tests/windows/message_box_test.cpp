// The real message box of Load_3DLut_Tetra, through the DLL as a driver
// loads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scancolor/scancolor.h"
#include "windows/box_closer.h"

using scancolor_test::Box;
using scancolor_test::BoxCloser;

namespace {

// The window handle is printed too, so a failure shows whether one window was recorded twice or
// two boxes appeared.
std::string Describe(const std::vector<Box>& boxes) {
  std::string s;
  for (const Box& b : boxes) {
    s += "[" + std::to_string(reinterpret_cast<uintptr_t>(b.window)) + " '" + b.caption + "' '" +
         b.text + "' " + std::to_string(b.buttons) + "]";
  }
  return s;
}

// Names no file, so the call goes on to its other paths after the box.
const char* const kNoTable = "no-such-table.dat";

TEST(WindowsMessageBox, GammaOf100ShowsTheBoxOnce) {
  BoxCloser closer;
  ASSERT_TRUE(closer.installed());
  Load_3DLut_Tetra(kNoTable, 0, 100);
  // Fatal on a wrong count, because the lines below index the first box.
  ASSERT_EQ(closer.boxes().size(), 1u) << Describe(closer.boxes());
  EXPECT_EQ(closer.boxes()[0].caption, "TetraHedral");
  EXPECT_EQ(closer.boxes()[0].text, "Gamma is 100");
  EXPECT_EQ(closer.boxes()[0].buttons, 1);  // MB_OK: a single OK button
}

TEST(WindowsMessageBox, OtherGammasShowNoBox) {
  struct Case {
    const char* what;
    int gamma;
  };
  const Case cases[] = {
      {"gamma 2.2", 220},
      {"gamma 0", 0},
      {"65536 + 100: low 16 bits are 100, the whole value is not", 65536 + 100},
      {"-100", -100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Created anew for each case, so a box from one gamma cannot be counted against the next.
    BoxCloser closer;
    ASSERT_TRUE(closer.installed());
    Load_3DLut_Tetra(kNoTable, 0, c.gamma);
    EXPECT_TRUE(closer.boxes().empty());
  }
}

// A file-level list, since the handler is a plain function and gets no context argument through
// which a test could pass its own.
std::vector<std::string> g_handled;

void RecordMessage(const char* text, const char* caption) {
  g_handled.push_back(std::string(caption) + "|" + text);
}

TEST(WindowsMessageBox, InstalledHandlerReplacesTheBox) {
  g_handled.clear();
  {
    BoxCloser closer;
    KS_SetMessageHandler(RecordMessage);
    Load_3DLut_Tetra(kNoTable, 0, 100);
    // Reset before the fatal assertions below; a test that stopped there would otherwise leave the
    // handler in place for later tests.
    KS_SetMessageHandler(nullptr);
    EXPECT_TRUE(closer.boxes().empty());
  }
  ASSERT_EQ(g_handled.size(), 1u);
  EXPECT_EQ(g_handled[0], "TetraHedral|Gamma is 100");

  // Null brings the box back.
  BoxCloser closer;
  Load_3DLut_Tetra(kNoTable, 0, 100);
  EXPECT_EQ(closer.boxes().size(), 1u) << Describe(closer.boxes());
  // Still one entry: the second call went to the box and did not reach the old handler as well.
  EXPECT_EQ(g_handled.size(), 1u);
}

}  // namespace
