/*
 * Turns lookup-table descriptions into the tag objects that the stages are built from. One path
 * writes a temporary profile and reads it back, so the result has passed through the real reader;
 * the other fills a tag directly and skips the reader's checks. Widening gives the 16-bit twin of
 * an 8-bit table, so that both builders can be compared.
 */
#include "stage_tags.h"

#include <cstdio>
#include <string>

namespace stagetest {
namespace {

template <typename Lut>
std::unique_ptr<LoadedTag> LoadAny(const Lut& lut) {
  // Each table type has its own counter, so both can produce the same file name; this works
  // because the file is removed before the function returns.
  static int serial = 0;
  fixtures::ProfileWriter writer;
  writer.Add(fixtures::Sig("A2B0"), lut);
  const std::string path = writer.WriteTemp("stage_" + std::to_string(serial++) + ".icc");
  if (path.empty()) return nullptr;
  auto loaded = std::make_unique<LoadedTag>();
  const int rc = loaded->file.Load(path.c_str());
  std::remove(path.c_str());
  if (rc != 1) return nullptr;
  KS_CObject* tag = loaded->file.GetTag(fixtures::Sig("A2B0"));
  // At most one cast succeeds, and a missing tag leaves both pointers null, so callers must test
  // the pointer as well as the result.
  loaded->lut16 = dynamic_cast<CLut16Type*>(tag);
  loaded->lut8 = dynamic_cast<CLut8Type*>(tag);
  return loaded;
}

}  // namespace

std::unique_ptr<LoadedTag> Load(const fixtures::Lut16& lut) { return LoadAny(lut); }
std::unique_ptr<LoadedTag> Load(const fixtures::Lut8& lut) { return LoadAny(lut); }

fixtures::Lut16 Widen(const fixtures::Lut8& lut) {
  fixtures::Lut16 wide;
  wide.inputChannels = lut.inputChannels;
  wide.outputChannels = lut.outputChannels;
  wide.gridPoints = lut.gridPoints;
  wide.inputEntries = 256;
  wide.outputEntries = 256;
  for (uint8_t v : lut.inputTables) wide.inputTables.push_back(uint16_t(v * 257));
  for (uint8_t v : lut.grid) wide.grid.push_back(uint16_t(v * 257));
  for (uint8_t v : lut.outputTables) wide.outputTables.push_back(uint16_t(v * 257));
  return wide;
}

std::unique_ptr<CLut16Type> MakeTag(int inputs, int outputs, int grid, int inputEntries,
                                    int outputEntries) {
  auto tag = std::make_unique<CLut16Type>();
  tag->inputChannels = uint8_t(inputs);
  tag->outputChannels = uint8_t(outputs);
  tag->gridPoints = uint8_t(grid);
  tag->inputEntries = uint16_t(inputEntries);
  tag->outputEntries = uint16_t(outputEntries);
  tag->inputTables = new uint16_t[size_t(inputs) * inputEntries + 1]();
  tag->grid = new uint16_t[size_t(grid) * grid * grid * outputs + 1]();
  tag->outputTables = new uint16_t[size_t(outputs) * outputEntries + 1]();
  return tag;
}

}  // namespace stagetest
