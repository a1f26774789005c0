// The program's file rules without the program: identities of new and
// existing names, and temporary results that vanish unless committed.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "cli_util.h"
#include "fixtures/tiff_writer.h"
#include "frontend/OutputRules.h"

namespace {

namespace fs = std::filesystem;
using scancolor::frontend::CheckFiles;
using scancolor::frontend::TempFile;

// Clearing the folder first removes what an earlier run left, so that Entries gives exact counts.
// The subfolder made here counts as one entry.
std::string Folder(const std::string& name) {
  std::string dir = fixtures::TempTiffPath("guard " + name);
  fs::remove_all(dir);
  fs::create_directories(dir + "/sub");
  return dir;
}

// Counts one level only. Names that start with a dot are included, so a forgotten temporary file
// raises the count.
size_t Entries(const std::string& dir) {
  return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// New names are compared through their folder's identity, so that two
// spellings of one result are caught before either exists.
TEST(OutputGuard, NamesAreComparedByIdentityNotSpelling) {
  const std::string d = Folder("names");
  // The unnamed stream is closed at the end of the statement, so the file is complete before it is
  // checked.
  std::ofstream(d + "/in.tif") << "scan";
  struct Case {
    std::vector<std::string> in, out;
    int status;
  };
  // The same file name in two different folders is allowed, and so is one "-" on each side, as
  // input and output are separate streams. Two on one side are a usage error, while a missing
  // folder or a folder given as input is a failure.
  const Case cases[] = {
      {{d + "/in.tif"}, {d + "/sub/../in.tif"}, scancolor_tool::kExitUsage},
      {{d + "/in.tif"}, {d + "/new.tif", d + "/sub/../new.tif"}, scancolor_tool::kExitUsage},
      {{d + "/in.tif"}, {d + "/new.tif", d + "/sub/new.tif"}, 0},
      {{"-", "-"}, {d + "/new.tif"}, scancolor_tool::kExitUsage},
      {{"-"}, {"-", "-"}, scancolor_tool::kExitUsage},
      {{"-"}, {"-"}, 0},
      {{d + "/in.tif"}, {d + "/no/such/folder.tif"}, scancolor_tool::kExitFailure},
      {{d + "/sub"}, {d + "/new.tif"}, scancolor_tool::kExitFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.back());
    std::string error;
    EXPECT_EQ(CheckFiles(c.in, c.out, error), c.status) << error;
    EXPECT_EQ(error.empty(), c.status == 0) << error;
  }
}

TEST(OutputGuard, ATemporaryResultStaysOnlyWhenCommitted) {
  const std::string d = Folder("temp");
  const std::string dest = d + "/out.tif";
  std::ofstream(dest) << "earlier";
  std::string error;
  // The exception leaves the scope without a Commit, so unwinding destroys the TempFile and its
  // destructor has to remove the file.
  try {
    TempFile t;
    ASSERT_TRUE(t.Create(dest, error)) << error;
    EXPECT_EQ(fs::path(t.Path()).filename().string().rfind(".out.tif.scancolor-tmp-", 0), 0u);
    ASSERT_EQ(write(t.Fd(), "new", 3), 3);
    throw std::runtime_error("the conversion failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Entries(d), 2u);  // out.tif and sub
  {
    TempFile t;
    ASSERT_TRUE(t.Create(dest, error)) << error;
    ASSERT_EQ(write(t.Fd(), "new", 3), 3);
    ASSERT_TRUE(t.Commit(error)) << error;
  }
  std::ifstream in(dest);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  // Still two entries: the commit replaced out.tif and left no temporary name beside it.
  EXPECT_EQ(Entries(d), 2u);
  TempFile folder;
  EXPECT_FALSE(folder.Create(d + "/sub", error));
  EXPECT_NE(error.find("a folder"), std::string::npos) << error;
}

// A temporary name fits a folder entry whatever the result's name: the
// usual ".NAME.scancolor-tmp-XXXXXX" while it fits, NAME cut short beyond.
TEST(OutputGuard, ATemporaryNameFitsAFolderEntry) {
  const std::string d = Folder("long");
  struct Case {
    size_t length;
    bool usual;
  };
  // The usual name adds 22 characters: a dot, the 15 of ".scancolor-tmp-" and 6 that vary. With a
  // limit of 255, a name of 233 just fits and one of 234 must be cut.
  const Case cases[] = {{1, true}, {233, true}, {234, false}, {255, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string name(c.length, 'n');
    std::string error;
    TempFile t;
    const std::string path = (fs::path(d) / name).string();
    ASSERT_TRUE(t.Create(path, error)) << error;
    const std::string temp = fs::path(t.Path()).filename().string();
    EXPECT_LE(temp.size(), size_t(NAME_MAX));
    const auto tempOf = [](std::string stem) {
      return stem.insert(0, ".").append(".scancolor-tmp-");
    };
    // Holds for every length, since substr returns a shorter name whole; a name of 234 keeps its
    // first 233 characters.
    EXPECT_EQ(temp.rfind(tempOf(name.substr(0, NAME_MAX - 22)), 0), 0u) << temp;
    EXPECT_EQ(temp.rfind(tempOf(name), 0) == 0, c.usual) << temp;
    // Only the temporary name is cut; the result must appear under its full name, even at 255
    // characters.
    ASSERT_TRUE(t.Commit(error)) << error;
    EXPECT_TRUE(fs::is_regular_file(path));
  }
}

}  // namespace
