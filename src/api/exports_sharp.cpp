#include "api/guarded.h"
#include "scancolor/scancolor.h"
#include "sharp/CSharp.h"

extern "C" SCANCOLOR_API int KS_Sharp(unsigned char* pixels, int width, int rows) {
  // The settings path is a string: a failed allocation ends the call with
  // the image unchanged.
  return scancolor::api::Guarded(0, [&] {
    CSharp sharp;
    return sharp.Apply(pixels, width, rows);
  });
}
