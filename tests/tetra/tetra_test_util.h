// Helpers shared by the tetrahedral table tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fixtures/dat_writer.h"
#include "fixtures/test_folder.h"
#include "tetra/TetraLut.h"

namespace tetra_test {

// A file name unique to the running test, in the process's test folder,
// removed afterwards.
class TempPath {
 public:
  explicit TempPath(const std::string& suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = fixtures::TestPath("tetra_" + name + suffix);
  }
  ~TempPath() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::string& str() const { return path_; }
  const char* c_str() const { return path_.c_str(); }

 private:
  std::string path_;
};

// A table object as Load_3DLut_Tetra leaves it after reading a file of
// `nodes`: through a real file, so grid, output table and the packed tables
// all come from LoadTable.
inline std::unique_ptr<TetraLut> MakeLut(const fixtures::DatNodeFn& nodes, int order,
                                         uint16_t gamma) {
  auto lut = std::make_unique<TetraLut>();
  TempPath file(".lut.dat");
  EXPECT_TRUE(fixtures::WriteDatFile(file.str(), nodes));
  lut->fileName = file.c_str();
  lut->channelOrder = order;
  lut->gamma = gamma;
  EXPECT_EQ(lut->LoadTable(), 1);
  lut->fileName = nullptr;
  return lut;
}

}  // namespace tetra_test
