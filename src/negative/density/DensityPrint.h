// The density method's print: a channel's density above the film base is
// read as scene light through the settings (the shadow is black, gamma
// densities per decade, the highlight the print's white), and printed on a
// paper-like characteristic encoded for display at `gamma`: a short toe so
// that the noise around black is not cut off on one side, a straight part
// that reproduces the scene, and a shoulder that brings the highlight to a
// little below full white and reaches full white only some way beyond it,
// so that highlights keep their detail and their noise is not clipped.
#pragma once

#include <cstdint>
#include <vector>

#include "negative/density/DensitySettings.h"

namespace negative_density {

struct PrintOptions {
  // -100..100 each, as the library's method takes them: positive contrast
  // steepens (more decades of scene light between black and white), positive brightness and colour
  // values brighten (up to two stops overall, one stop per channel).
  int adjust[5] = {0, 0, 0, 0, 0};  // contrast, brightness, red, green, blue
  double gamma = 2.2;               // of the output encoding
};

// Decades of scene light from black to white under the settings.
double SceneRange(const DensitySettings& settings, const PrintOptions& options);

// The paper: display value in 0..1 for scene light relative to the print's
// white (1; below 0 is noise under black), at the output gamma.
double PaperValue(double light, double gamma);

// Output value in 0..1 for a density above the base of `channel`.
double PrintValue(const DensitySettings& settings, double density, int channel,
                  const PrintOptions& options);

// One channel's lookup table: an entry per input level (256 or 65536) giving
// the output level at `outBits` (8 or 16). `base` is the frame's film base.
std::vector<uint16_t> PrintTable(const DensitySettings& settings, const double base[3], int channel,
                                 const PrintOptions& options, int inBits, int outBits);

struct FrameView;

// The three tables of a frame, and the frame converted through them into
// `out` (interleaved RGB at `outBits`, 16-bit in host order; resized).
struct PrintTables {
  std::vector<uint16_t> channel[3];
};
PrintTables MakePrintTables(const DensitySettings& settings, const double base[3],
                            const PrintOptions& options, int inBits, int outBits);
void PrintFrame(const FrameView& frame, const PrintTables& tables, int outBits,
                std::vector<uint8_t>& out);

// The whole per-pixel print under `settings`: each channel's level to its
// density above the frame's base, the colour matrix (DensityColour.h) over
// the three, and each corrected density through the paper. Without a
// correction (the identity) it is the three tables above, exactly. Made
// once per frame; Print may then run on any rows, from any thread.
class DensityPrinter {
 public:
  DensityPrinter(const DensitySettings& settings, const double base[3], const PrintOptions& options,
                 int inBits, int outBits);
  // `pixels` interleaved RGB pixels at the input's depth into `out` at the
  // output's (16-bit samples in host order, three a pixel). `inStride`:
  // samples a pixel of the input (more than 3 where it carries extra ones,
  // which are skipped).
  void Print(const void* in, uint64_t pixels, void* out, uint16_t inStride = 3) const;
  // The tables of a grey (one channel at a time): the tone curves.
  const PrintTables& Tables() const { return tables_; }
  bool Corrected() const { return corrected_; }

 private:
  int inBits_, outBits_;
  PrintTables tables_;
  bool corrected_ = false;
  float matrix_[3][3] = {};
  std::vector<float> density_[3];  // per input level, above the base
  std::vector<float> paper_[3];    // output level per kPaperStep of density from kPaperLow
};
void PrintFrame(const FrameView& frame, const DensityPrinter& printer, int outBits,
                std::vector<uint8_t>& out);

}  // namespace negative_density
