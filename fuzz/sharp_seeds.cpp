// Writes seed inputs for sharp_fuzzer into the folder named by argv[1]:
// settings files with the default, a sharpening and a blurring kernel, odd
// spellings the reader accepts, and images of a few widths.
#include <cstdio>
#include <string>
#include <vector>

#include "seed_util.h"

int main(int argc, char** argv) {
  seeds::Folder folder;
  if (!folder.Open(argc, argv)) return 2;
  const std::vector<std::string> settings = {
      "",
      "[Sharp]\nS=1\nS11=1\n",
      std::string("[Sharp]\r\nS=4\r\nS00=0\r\nS01=-1\r\nS02=0\r\nS10=-1\r\nS11=8\r\nS12=-1\r\n") +
          "S20=0\r\nS21=-1\r\nS22=0\r\n",
      "[sharp]\n s = 9 \nS00=1\nS01=1\nS02=1\nS10=1\nS11=1\nS12=1\nS20=1\nS21=1\nS22=1\n",
      "[Other]\nS=3\n[Sharp]\nS=0\nS11=-2147483648\nS22=0x10\n\x1a",
  };
  for (const std::string& ini : settings)
    for (int32_t width : {1, 2, 7, 33}) {
      seeds::Writer w;
      w.Range(width, -1).Range(5, -1).U16(uint16_t(ini.size()));
      w.Append(std::vector<uint8_t>(ini.begin(), ini.end()));
      for (int k = 0; k < width * 5 * 3; ++k) w.U8(uint8_t(k * 53 + width));
      if (!folder.Save(w.bytes)) return 1;
    }
  return 0;
}
