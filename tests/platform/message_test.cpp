// The message handler behind KS_SetMessageHandler: an installed handler gets
// every message with its caption, a null one restores the default, and the
// export installs the same handler the library's messages go through.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "scancolor/scancolor.h"

namespace platform = scancolor::platform;

namespace {

std::vector<std::pair<std::string, std::string>>& Seen() {  // (caption, text)
  static std::vector<std::pair<std::string, std::string>> seen;
  return seen;
}

void Record(const char* text, const char* caption) { Seen().emplace_back(caption, text); }
void RecordElsewhere(const char* text, const char*) { Seen().emplace_back("other", text); }

class MessageHandler : public ::testing::Test {
 protected:
  void SetUp() override { Seen().clear(); }
  void TearDown() override { platform::SetMessageHandler(nullptr); }
};

TEST_F(MessageHandler, InstalledHandlerGetsEveryMessage) {
  platform::SetMessageHandler(Record);
  platform::ShowMessage("Gamma is 100", "TetraHedral");
  platform::ShowMessage("second", "caption");
  ASSERT_EQ(Seen().size(), 2u);
  EXPECT_EQ(Seen()[0], std::make_pair(std::string("TetraHedral"), std::string("Gamma is 100")));
  EXPECT_EQ(Seen()[1], std::make_pair(std::string("caption"), std::string("second")));
  // A later handler replaces the first.
  platform::SetMessageHandler(RecordElsewhere);
  platform::ShowMessage("third", "caption");
  EXPECT_EQ(Seen().back().first, "other");
}

TEST_F(MessageHandler, ExportInstallsAndNullRestoresTheDefault) {
  KS_SetMessageHandler(Record);
  platform::ShowMessage("through the export", "caption");
  ASSERT_EQ(Seen().size(), 1u);
  KS_SetMessageHandler(nullptr);
#if !defined(_WIN32)
  // The default writes "caption: text" to standard error and returns.
  ::testing::internal::CaptureStderr();
  platform::ShowMessage("to the default", "caption");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "caption: to the default\n");
#endif
  EXPECT_EQ(Seen().size(), 1u);
}

}  // namespace
