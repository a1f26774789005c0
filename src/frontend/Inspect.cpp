// What `scancolor info` shows of a profile and a TIFF, asked of the
// library's own readers (CIccFile and its tag classes, KS_Tiff::CTiff), so
// that a front end need not include them.
#include "frontend/Inspect.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/Profiles.h"
#include "frontend/Text.h"
#include "icc/file/CIccFile.h"
#include "icc/prepare/ProfilePrepare.h"
#include "support/CTiff.h"
#include "support/Signature.h"

namespace scancolor::frontend {
namespace {

using scancolor::FourCC;

// 'RGB ' in quotes; "none" for an empty signature.
std::string Signature(uint32_t s) { return s == 0 ? "none" : "'" + scancolor::FourCCText(s) + "'"; }

// The callers print the raw signature beside this name, so a class not listed here still shows its
// four characters.
const char* ClassName(uint32_t c) {
  if (c == FourCC("scnr")) return "input device";
  if (c == FourCC("mntr")) return "display";
  if (c == FourCC("prtr")) return "output device";
  if (c == FourCC("link")) return "device link";
  if (c == FourCC("spac")) return "colour space";
  if (c == FourCC("abst")) return "abstract";
  if (c == FourCC("nmcl")) return "named colour";
  return "unknown class";
}

const char* IntentName(uint32_t i) {
  switch (i) {
    case 0:
      return "perceptual";
    case 1:
      return "relative colorimetric";
    case 2:
      return "saturation";
    case 3:
      return "absolute colorimetric";
    // The field can hold any 32-bit number; the callers print it next to this word.
    default:
      return "unknown";
  }
}

// Stored text, up to its first NUL, with anything unprintable as '?'.
std::string Printable(const char* text, size_t n, size_t limit = 60) {
  std::string out;
  for (size_t i = 0; i < n && text[i] != 0; ++i) {
    // Tested before a character is added, so a text of exactly 60 characters is shown whole and
    // one of 61 becomes 60 characters and the dots.
    if (out.size() >= limit) return out + "...";
    // Bytes above 127 become '?' whether char is signed (they are negative) or unsigned (they fail
    // the upper test).
    out += (text[i] >= 32 && text[i] < 127) ? text[i] : '?';
  }
  return out;
}

std::string DescribeTable(uint32_t type, unsigned in, unsigned out, unsigned grid,
                          unsigned inEntries, unsigned outEntries) {
  // One output value per channel at every grid node: 3 inputs, 3 outputs and 33 grid points give
  // 33 * 33 * 33 * 3 = 107811. The product is 64 bits wide because four inputs with a large grid
  // can pass 32 bits.
  uint64_t values = out;
  for (unsigned i = 0; i < in; ++i) values *= grid;
  return Signature(type) + Format(
                               ", %u -> %u channels, %u grid points, input tables of %u "
                               "entries, output tables of %u entries, %llu grid values",
                               in, out, grid, inEntries, outEntries,
                               static_cast<unsigned long long>(values));
}

// One line about a tag, as the library's tag class for it holds it.
std::string TagLine(KS_CObject* tag) {
  // The casts are tried in turn and the first that fits words the line. A null pointer fails them
  // all, as does a tag of another class, and both end at "not read".
  if (auto* t = dynamic_cast<CLut16Type*>(tag))
    return DescribeTable(t->typeSignature, t->inputChannels, t->outputChannels, t->gridPoints,
                         t->inputEntries, t->outputEntries);
  if (auto* t = dynamic_cast<CLut8Type*>(tag))
    return DescribeTable(t->typeSignature, t->inputChannels, t->outputChannels, t->gridPoints, 256,
                         256);
  if (auto* t = dynamic_cast<CCurveType*>(tag)) {
    if (t->count == 0) return Signature(t->typeSignature) + ", identity";
    // A single entry is a gamma in 8.8 fixed point, not a table: 563 / 256 shows as 2.199. The
    // pointer is tested before it is read; without a curve the line falls back to the count.
    if (t->count == 1 && t->curve)
      return Signature(t->typeSignature) + Format(", gamma %.4g", t->curve[0] / 256.0);
    return Signature(t->typeSignature) + Format(", %d entries", t->count);
  }
  // The values are 16.16 fixed point, so 65536 is 1.0 and 63190 shows as 0.9642.
  if (auto* t = dynamic_cast<CXYZType*>(tag))
    return Signature(t->typeSignature) +
           Format(", %.4f %.4f %.4f", t->x / 65536.0, t->y / 65536.0, t->z / 65536.0);
  // The stored count is capped at the size of the buffer, so a count larger than that cannot take
  // the read past its end.
  if (auto* t = dynamic_cast<CTextDescriptionType*>(tag))
    return Signature(t->typeSignature) + ", \"" +
           Printable(t->description, std::min<size_t>(t->asciiCount, sizeof t->description)) + "\"";
  if (auto* t = dynamic_cast<CTextType*>(tag))
    return Signature(t->typeSignature) + ", \"" + Printable(t->text, sizeof t->text) + "\"";
  if (auto* t = dynamic_cast<CDataType*>(tag)) return Signature(t->typeSignature);
  return "not read";
}

// Reads a big-endian word, or 0 when fewer than four bytes remain. The tag walk below leans on
// this: a file too short for its tag count has no tags, and an offset past the end matches no
// type.
uint32_t Be32At(const std::vector<uint8_t>& d, size_t at) {
  return at + 4 > d.size() ? 0
                           : uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 |
                                 uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// Why the library's reader refuses a parametric curve: it reads every tone
// curve in the 'curv' layout, so a 'para' tag's function type and reserved
// bytes (bytes 8 to 11) are taken as its count of 16-bit entries.
std::string ParametricCurveReason(const std::vector<uint8_t>& data) {
  const uint32_t tags = Be32At(data, 128);
  // The tag table follows the 128-byte header and the 4-byte count, 12 bytes an entry (signature,
  // offset, size). The count comes from the file, so the walk also stops where the data does: in
  // 156 bytes the entries end at 144 and 156, and a third is not read.
  for (uint32_t i = 0; i < tags && 132 + 12 * (i + 1) <= data.size(); ++i) {
    const uint32_t sig = Be32At(data, 132 + 12 * i), offset = Be32At(data, 136 + 12 * i);
    if (Be32At(data, offset) != FourCC("para")) continue;
    // The function type is the upper half of this word, so even a small type makes a huge count:
    // type 3 with zero reserved bytes is 196608 entries, or 12 + 2 * 196608 = 393228 bytes. The
    // offset is widened before the addition so that, with a 64-bit size_t, it cannot wrap.
    const uint32_t word = Be32At(data, size_t(offset) + 8);
    return Format(
        "  (the reader takes every tone curve in the 'curv' layout: '%s' lies inside the file, "
        "but its function type %u and reserved bytes, read as a count, ask for %u entries "
        "(%llu bytes from offset %u, in a %zu-byte profile))\n",
        scancolor::FourCCText(sig).c_str(), word >> 16, word,
        static_cast<unsigned long long>(12 + 2ull * word), offset, data.size());
  }
  return "";
}

// What Little CMS reads of a profile the library's reader refuses.
std::string LittleCmsView(const std::vector<uint8_t>& data) {
  scancolor::ProfileFacts facts;
  std::string reason;
  // The facts are used only after a successful read; otherwise the reason is all there is to show.
  if (!scancolor::ReadProfileFacts(data.data(), data.size(), facts, reason))
    return "  Little CMS refuses it too: " + reason + "\n";
  // The version is packed with the major number in the top byte and the next two in four bits
  // each: 0x04300000 shows as 4.3.0.
  std::string text = Format(
      "  as Little CMS reads it: version %u.%u.%u, class %s (%s), colour space %s, connection "
      "space %s, rendering intent %u (%s)\n",
      facts.version >> 24, (facts.version >> 20) & 0xF, (facts.version >> 16) & 0xF,
      Signature(facts.deviceClass).c_str(), ClassName(facts.deviceClass),
      Signature(facts.colorSpace).c_str(), Signature(facts.pcs).c_str(), facts.renderingIntent,
      IntentName(facts.renderingIntent));
  if (!facts.description.empty())
    text += "  description \"" + Printable(facts.description.c_str(), facts.description.size()) +
            "\"\n";
  text += Format("  media white %.4f %.4f %.4f\n", facts.white[0], facts.white[1], facts.white[2]);
  text += Format("  %zu tags\n", facts.tags.size());
  for (const auto& t : facts.tags) {
    text += Format("    %s: %s, %zu bytes\n", Signature(t.signature).c_str(),
                   Signature(t.type).c_str(), t.size);
  }
  return text;
}

}  // namespace

// Loads the bytes once and then takes one of two paths: a refused profile is explained from the
// raw bytes and Little CMS, a loaded one from the reader's header, directory and tags. Both end
// with the engine's note, which is made from the bytes and not from the reader's result.
std::string DescribeProfile(const std::string& path, const std::vector<uint8_t>& data) {
  std::string text;
  CIccFile profile;
  const bool loaded = profile.LoadFromMemory(data.data(), data.size()) == 1;
  const IccHeader& h = profile.header;
  // The header's size is compared only after a successful load. The temporary string behind
  // c_str() lives until the whole statement ends, so the pointer is valid while Format runs.
  text += Format("%s: ICC profile, %zu bytes%s\n", path.c_str(), data.size(),
                 !loaded || h.profileSize == data.size()
                     ? ""
                     : (" (the header says " + std::to_string(h.profileSize) + ")").c_str());
  if (!loaded) {
    text += Format("  the library's profile reader refuses it: %s\n",
                   profile.LastFailure().text.c_str());
    // Asked on every refusal, whatever its cause; without a 'para' tag it adds nothing.
    text += ParametricCurveReason(data);
    text += LittleCmsView(data);
    // Preparation (Little CMS) may still take it.
    text += Format("  engine: %s\n", PreparationNote(data).c_str());
    return text;
  }
  text += Format("  version %u.%u.%u, class %s (%s), colour space %s, connection space %s\n",
                 h.version >> 24, (h.version >> 20) & 0xF, (h.version >> 16) & 0xF,
                 Signature(h.deviceClass).c_str(), ClassName(h.deviceClass),
                 Signature(h.colorSpace).c_str(), Signature(h.pcs).c_str());
  text += Format("  rendering intent %u (%s), CMM %s, platform %s\n", h.renderingIntent,
                 IntentName(h.renderingIntent), Signature(h.cmmType).c_str(),
                 Signature(h.platform).c_str());
  text += Format("  %d tags\n", profile.tagCount);
  for (int32_t i = 0; i < profile.tagCount; ++i) {
    const IccTagEntry& e = profile.directory[i];
    // The directory and the tags are parallel: entry i gives the place in the file, tag i the
    // content.
    text += Format("    %s at %u, %u bytes: %s\n", Signature(e.signature).c_str(), e.offset, e.size,
                   TagLine(profile.tags[size_t(i)]).c_str());
  }
  // ---- What the engine makes of it.
  text += Format("  engine: %s\n", PreparationNote(data).c_str());
  return text;
}

// The answer comes from really reading the file with a reader of its own, not from a look at its
// name or header.
std::string LibraryTiffVerdict(const std::string& path) {
  KS_Tiff::CTiff tiff;
  if (tiff.Read(path.c_str()) == 1) return "yes";
  const std::string& why = tiff.LastFailure().text;
  // An empty reason gets a general phrase, so the brackets are never empty.
  return "no (" + (why.empty() ? std::string("it refuses the file") : why) + ")";
}

}  // namespace scancolor::frontend
