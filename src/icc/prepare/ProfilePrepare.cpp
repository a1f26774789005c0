#include "icc/prepare/ProfilePrepare.h"

#include "icc/file/CIccFile.h"
#include "icc/prepare/IccBytes.h"
#include "icc/prepare/LcmsProfile.h"
#include "icc/prepare/ProfileSampler.h"

namespace scancolor {
namespace {

// Past this the tables only grow: 65^3 nodes of four samples are 2 MB.
constexpr int kMaxGrid = 65;

const uint32_t kB2A[3] = {IccSig("B2A0"), IccSig("B2A1"), IccSig("B2A2")};  // by ICC intent
const uint32_t kA2B[3] = {IccSig("A2B0"), IccSig("A2B1"), IccSig("A2B2")};

struct LutTag {
  uint32_t type = 0;
  int inputs = 0, outputs = 0;
};

LutTag ReadLutTag(const LcmsProfile& profile, uint32_t signature) {
  const std::vector<uint8_t> raw = profile.RawTag(signature);
  LutTag tag;
  if (raw.size() >= 12) tag = {ReadBe32(raw.data()), raw[8], raw[9]};
  return tag;
}

bool IsEngineTable(const LutTag& tag, int outputs) {
  return tag.type == IccSig("mft2") && tag.inputs == 3 && tag.outputs == outputs;
}

int DeviceChannels(uint32_t colorSpace) {
  return colorSpace == IccSig("RGB ") ? 3 : (colorSpace == IccSig("CMYK") ? 4 : 0);
}

// The first check of untrusted bytes: the structure must be readable before
// anything looks at a table.
bool OpenChecked(const uint8_t* data, size_t size, LcmsProfile& profile, std::string& reason) {
  if (data == nullptr || size < 132) {
    reason = "too short for an ICC profile (" + std::to_string(size) + " bytes)";
    return false;
  }
  if (!profile.Open(data, size, reason)) return false;
  const uint32_t declared = ReadBe32(data);
  if (declared > size) {
    reason = "cut short: its header says " + std::to_string(declared) + " bytes, the file has " +
             std::to_string(size);
    return false;
  }
  // Little CMS skips directory entries that lie outside the profile.
  if (uint32_t(cmsGetTagCount(profile.Handle())) != ReadBe32(data + 128)) {
    reason = "its tag directory points outside the profile";
    return false;
  }
  // Little CMS reads tags when asked: ask for every one now, so that a tag
  // past the end is a refusal here and not a missing table later.
  const cmsInt32Number count = cmsGetTagCount(profile.Handle());
  for (cmsInt32Number i = 0; i < count; ++i) {
    const uint32_t sig = uint32_t(cmsGetTagSignature(profile.Handle(), cmsUInt32Number(i)));
    if (profile.RawTag(sig).empty()) {
      const std::string why = profile.TakeError();
      reason = "Little CMS cannot read its " + IccSigText(sig) + " tag" +
               (why.empty() ? std::string() : ": " + why);
      return false;
    }
  }
  return true;
}

ProfileFacts FactsOf(LcmsProfile& profile) {
  cmsHPROFILE h = profile.Handle();
  ProfileFacts facts;
  facts.deviceClass = uint32_t(cmsGetDeviceClass(h));
  facts.colorSpace = uint32_t(cmsGetColorSpace(h));
  facts.pcs = uint32_t(cmsGetPCS(h));
  facts.version = cmsGetEncodedICCversion(h);
  facts.renderingIntent = cmsGetHeaderRenderingIntent(h);
  if (auto* wp = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, cmsSigMediaWhitePointTag))) {
    facts.white[0] = wp->X;
    facts.white[1] = wp->Y;
    facts.white[2] = wp->Z;
  }
  const cmsInt32Number count = cmsGetTagCount(h);
  for (cmsInt32Number i = 0; i < count; ++i) {
    const uint32_t sig = uint32_t(cmsGetTagSignature(h, cmsUInt32Number(i)));
    const std::vector<uint8_t> raw = profile.RawTag(sig);
    facts.tags.push_back({sig, raw.size() >= 4 ? ReadBe32(raw.data()) : 0, raw.size()});
  }
  char text[256] = {};
  if (cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", text, sizeof text) > 0) {
    facts.description = text;
  }
  return facts;
}

bool IsDeviceClass(uint32_t deviceClass) {
  return deviceClass == IccSig("scnr") || deviceClass == IccSig("mntr") ||
         deviceClass == IccSig("prtr");
}

// The tables the engine will ask for, by use and by what the class provides.
struct Needs {
  bool source = false;
  bool intents[3] = {false, false, false};
  bool AnyDestination() const { return intents[0] || intents[1] || intents[2]; }
};

// Whether anything maps the device's colours to the connection space.
bool ReadsDevice(const LcmsProfile& profile) {
  cmsHPROFILE h = profile.Handle();
  return cmsIsMatrixShaper(h) || cmsIsTag(h, cmsSigAToB0Tag) || cmsIsTag(h, cmsSigAToB1Tag) ||
         cmsIsTag(h, cmsSigAToB2Tag);
}

Needs NeedsOf(const LcmsProfile& profile, const ProfileFacts& facts,
              const PrepareOptions& options) {
  Needs needs;
  const bool rgb = facts.colorSpace == IccSig("RGB ");
  const bool output = facts.deviceClass == IccSig("prtr") || facts.deviceClass == IccSig("mntr");
  switch (options.use) {
    case ProfileUse::Source:
      needs.source = true;
      break;
    case ProfileUse::Destination:
      // Absolute colorimetric goes into 'B2A1', which the engine reads for
      // relative colorimetric.
      needs.intents[options.intent == 3 ? 1 : options.intent] = true;
      break;
    case ProfileUse::Any: {
      // Both directions the original has, so that the copy serves every
      // tool as the original does: 'A2B0' wherever it reads colours (the ICC
      // requires it of output profiles; the engine reads it from RGB
      // profiles only), and 'B2An' for displays, outputs and the input
      // profiles that have any (a grey profile as RGB, both ways).
      needs.source = ReadsDevice(profile) || (rgb && facts.deviceClass == IccSig("scnr"));
      bool converts = false;
      for (const uint32_t sig : kB2A)
        converts = converts || cmsIsTag(profile.Handle(), cmsTagSignature(sig));
      for (bool& i : needs.intents) i = output || converts;
      break;
    }
  }
  return needs;
}

bool Refuse(const ProfileFacts& facts, const PrepareOptions& options, std::string& reason) {
  const std::string what =
      ColorSpaceName(facts.colorSpace) + " " + DeviceClassName(facts.deviceClass) + " profile";
  const bool grey = facts.colorSpace == IccSig("GRAY");
  if (!IsDeviceClass(facts.deviceClass)) {
    reason = "a " + what + "; the engine takes input, display and output profiles";
  } else if (DeviceChannels(facts.colorSpace) == 0 && !grey) {
    reason = "a " + what + "; the engine's profiles are RGB or CMYK";
  } else if (options.use == ProfileUse::Source && facts.colorSpace != IccSig("RGB ") && !grey) {
    reason = "a " + what + "; a source profile must be RGB";
  } else if (options.intent == 3 && options.use == ProfileUse::Any) {
    reason = "absolute colorimetric (3) is baked into the tables of a source or destination only";
  } else if (options.intent == 3 && options.bpc) {
    reason = "black point compensation does not apply to absolute colorimetric (3)";
  } else if (options.intent < 0 || options.intent > 3) {
    reason = "intent " + std::to_string(options.intent) + " is not an ICC intent";
  } else if (options.grid < 2 || options.grid > kMaxGrid) {
    reason = "a grid of " + std::to_string(options.grid) + " points is outside 2 to " +
             std::to_string(kMaxGrid);
  } else {
    return false;
  }
  return true;
}

enum class Form { Engine, EngineByFallback, Foreign };

Form Classify(const LcmsProfile& profile, const ProfileFacts& facts, const Needs& needs,
              const PrepareOptions& options) {
  // What is baked into sampled tables needs them sampled.
  if (options.intent == 3 || options.bpc || options.v4Black == V4Black::Moved || options.resample ||
      options.connection != PreparedConnection::LabV2)
    return Form::Foreign;
  if (facts.pcs != IccSig("Lab ") || facts.colorSpace == IccSig("GRAY")) return Form::Foreign;
  const int channels = DeviceChannels(facts.colorSpace);
  // A CMYK profile's 'A2B0', whatever its type, goes with the copy: the
  // engine never reads it.
  if (needs.source && channels == 3 && !IsEngineTable(ReadLutTag(profile, IccSig("A2B0")), 3))
    return Form::Foreign;
  Form form = Form::Engine;
  for (int i = 0; i < 3; ++i) {
    if (!needs.intents[i]) continue;
    const LutTag tag = ReadLutTag(profile, kB2A[i]);
    if (IsEngineTable(tag, channels)) continue;
    // The ICC rule for a missing intent: the profile's own 'B2A0'.
    if (tag.type != 0 || !IsEngineTable(ReadLutTag(profile, kB2A[0]), channels)) {
      return Form::Foreign;
    }
    form = Form::EngineByFallback;
  }
  return form;
}

std::string TypeList(const LcmsProfile& profile) {
  std::string out;
  for (const uint32_t sig : {IccSig("A2B0"), kB2A[0]}) {
    const uint32_t type = ReadLutTag(profile, sig).type;
    if (type == 0) continue;
    const std::string text = IccSigText(type);
    if (out.find(text) == std::string::npos) out += (out.empty() ? "" : "/") + text;
  }
  return out;
}

std::string Describe(const LcmsProfile& profile, const ProfileFacts& facts, ProfileUse use) {
  if (facts.colorSpace == IccSig("GRAY")) {
    if (use == ProfileUse::Any)
      return "grey profile, as an RGB one (the grey on the neutral axis of 'A2B0', in all three "
             "results of its 'B2An')";
    return use == ProfileUse::Source ? "grey profile, as the neutral axis of an RGB table"
                                     : "grey profile, as an RGB table whose three results are the "
                                       "grey";
  }
  const bool lut = !TypeList(profile).empty();
  if (!lut && cmsIsMatrixShaper(profile.Handle())) return "matrix/TRC profile";
  return "v" + std::to_string(facts.version >> 24) + " LUT profile (" + TypeList(profile) +
         " tables, " + ColorSpaceName(facts.pcs) + " connection space)";
}

// Little CMS links into a v4 profile at perceptual and saturation with black
// point compensation.
bool V4Rule(cmsHPROFILE h, int iccIntent) {
  return cmsGetProfileVersion(h) >= 4.0 && (iccIntent == 0 || iccIntent == 2);
}

std::vector<uint8_t> HeaderOf(const uint8_t* data) {
  return std::vector<uint8_t>(data, data + 128);
}

void SetHeader32(std::vector<uint8_t>& header, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) header[at + i] = uint8_t(v >> (24 - 8 * i));
}

// The original's tags as they are, with the missing intents' tables pointing
// at its 'B2A0'.
std::vector<uint8_t> WithFallbackTables(const uint8_t* data, const LcmsProfile& profile,
                                        const Needs& needs) {
  std::vector<IccTagData> tags;
  const cmsInt32Number count = cmsGetTagCount(profile.Handle());
  for (cmsInt32Number i = 0; i < count; ++i) {
    const uint32_t sig = uint32_t(cmsGetTagSignature(profile.Handle(), cmsUInt32Number(i)));
    tags.push_back({sig, profile.RawTag(sig)});
  }
  for (int i = 1; i < 3; ++i) {
    if (needs.intents[i] && ReadLutTag(profile, kB2A[i]).type == 0) {
      tags.push_back({kB2A[i], {}, kB2A[0]});
    }
  }
  return AssembleProfile(data, tags);
}

// What the sampled tables hold beyond the original's rendering, for the
// copy's description and the summary ("" for nothing).
std::string BakedIn(const PrepareOptions& options) {
  std::string out;
  if (options.use != ProfileUse::Any && options.intent == 3) out = "absolute colorimetric";
  if (options.bpc) out = "black point compensation";
  if (options.v4Black == V4Black::Moved && !options.bpc)
    out = "black point compensation (Little CMS's rule for a v4 destination)";
  if (options.use == ProfileUse::Destination && options.eightBitResult)
    out += std::string(out.empty() ? "" : ", ") + "8-bit rounding";
  if (options.use == ProfileUse::Source && options.eightBitInput)
    out += std::string(out.empty() ? "" : ", ") + "8-bit input curves";
  if (options.connection == PreparedConnection::Xyz)
    out += std::string(out.empty() ? "" : ", ") + "XYZ connection space";
  return out;
}

bool Sampled(const uint8_t* data, LcmsProfile& profile, const ProfileFacts& facts,
             const Needs& needs, const PrepareOptions& options, std::vector<uint8_t>& bytes,
             std::string& reason) {
  std::vector<IccTagData> tags;
  const std::string baked = BakedIn(options);
  tags.push_back({IccSig("desc"),
                  EncodeTextDescription(baked.empty() ? facts.description
                                                      : facts.description + " (prepared with " +
                                                            baked + ")")});
  cmsCIEXYZ white = *cmsD50_XYZ();
  if (auto* wp =
          static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.Handle(), cmsSigMediaWhitePointTag))) {
    white = *wp;
  }
  tags.push_back({IccSig("wtpt"), EncodeXyz(white.X, white.Y, white.Z)});
  SampleForm form;
  form.grid = options.grid;
  form.connection =
      options.connection == PreparedConnection::Xyz ? Connection::Xyz : Connection::LabV2;
  form.bpc = options.bpc || options.v4Black == V4Black::Moved;
  Lut16Table lut;
  form.eightBitResult = options.use == ProfileUse::Destination && options.eightBitResult;
  form.eightBitInput = options.use == ProfileUse::Source && options.eightBitInput;
  // A source's rendering at its intent; a stand-alone copy's 'A2B0' and the
  // 'A2B1' and 'A2B2' the original has (Little CMS reads them for those
  // intents), each with the original's own black.
  for (int i = 0; i < 3 && needs.source; ++i) {
    if (i > 0 &&
        (options.use != ProfileUse::Any || !cmsIsTag(profile.Handle(), cmsTagSignature(kA2B[i]))))
      continue;
    form.iccIntent = options.use == ProfileUse::Source ? options.intent : i;
    if (!SampleDeviceToPcs(profile, form, lut, reason)) return false;
    tags.push_back({kA2B[i], EncodeLut16(lut)});
  }
  // An output profile gets all three intents, so that the engine finds each.
  // A matrix/TRC profile has one rendering for all: one table, three entries.
  // A destination's absolute colorimetric goes into 'B2A1', and the other
  // entries point at it.
  const bool all = needs.AnyDestination();
  const bool oneRendering =
      (cmsIsMatrixShaper(profile.Handle()) && !cmsIsTag(profile.Handle(), cmsSigBToA0Tag)) ||
      (options.use == ProfileUse::Destination && (options.intent == 3 || options.bpc));
  const int first = options.use == ProfileUse::Destination && oneRendering
                        ? (options.intent == 3 ? 1 : options.intent)
                        : 0;
  const int order[3] = {first, first == 0 ? 1 : 0, first == 2 ? 1 : 2};
  for (int n = 0; n < 3 && all; ++n) {
    const int i = order[n];
    if (n > 0 && oneRendering) {
      tags.push_back({kB2A[i], {}, kB2A[first]});
      continue;
    }
    // A destination's own rendering when one is baked in, else each table's.
    form.iccIntent = options.use == ProfileUse::Destination && oneRendering ? options.intent : i;
    // By default a destination follows Little CMS's rule for v4 ones as from
    // a source whose black is 0, as most are (a stand-alone copy is a v2
    // profile, which Little CMS links without the rule: its tables hold it).
    if (options.v4Black == V4Black::Default)
      form.bpc = options.bpc || V4Rule(profile.Handle(), form.iccIntent);
    if (!SamplePcsToDevice(profile, form, lut, reason)) return false;
    tags.push_back({kB2A[i], EncodeLut16(lut)});
  }
  std::vector<uint8_t> header = HeaderOf(data);
  SetHeader32(header, 8, 0x02100000u);  // v2.1: 'mft2' tables, v2 Lab
  // A grey source becomes an RGB one whose three channels are the grey: the
  // engine converts RGB, and an image fed as R = G = B meets only the
  // table's neutral axis. A grey destination becomes an RGB one whose three
  // results are the grey.
  if (facts.colorSpace == IccSig("GRAY")) SetHeader32(header, 16, IccSig("RGB "));
  SetHeader32(header, 20,
              options.connection == PreparedConnection::Xyz ? IccSig("XYZ ") : IccSig("Lab "));
  SetHeader32(header, 68, 0x0000F6D6u);  // D50, as the connection space is
  SetHeader32(header, 72, 0x00010000u);
  SetHeader32(header, 76, 0x0000D32Du);
  bytes = AssembleProfile(header.data(), tags);
  return true;
}

// What goes to the engine must pass the library's own reader, the check the
// engine makes. Little CMS opens what that reader refuses ('para' curves,
// v4 tables), so the original only meets it when it passes unchanged.
bool LibraryReads(const std::vector<uint8_t>& bytes, std::string& reason) {
  CIccFile reader;
  if (reader.LoadFromMemory(bytes.data(), bytes.size()) == 1) return true;
  reason = "the library's profile reader refuses it: " + reader.LastFailure().text;
  return false;
}

}  // namespace

bool ReadProfileFacts(const uint8_t* data, size_t size, ProfileFacts& facts, std::string& reason) {
  LcmsProfile profile;
  if (!OpenChecked(data, size, profile, reason)) return false;
  facts = FactsOf(profile);
  return true;
}

bool PrepareProfile(const uint8_t* data, size_t size, const PrepareOptions& options,
                    PreparedProfile& out, std::string& reason) {
  LcmsProfile profile;
  if (!OpenChecked(data, size, profile, reason)) return false;
  out = PreparedProfile{};
  out.facts = FactsOf(profile);
  if (Refuse(out.facts, options, reason)) return false;
  const Needs needs = NeedsOf(profile, out.facts, options);
  const Form form = Classify(profile, out.facts, needs, options);
  if (form != Form::Foreign) {
    out.unchanged = form == Form::Engine;
    out.bytes = out.unchanged ? std::vector<uint8_t>(data, data + size)
                              : WithFallbackTables(data, profile, needs);
    out.summary =
        out.unchanged
            ? "in the engine's form, used as it is"
            : "in the engine's form; its own 'B2A0' serves the intents it has no table for";
    std::string refused;
    if (LibraryReads(out.bytes, refused)) return true;
    // Tables in the engine's form beside a tag its reader refuses: sampled
    // like any other profile, or refused with the reader's reason.
    if (!Sampled(data, profile, out.facts, needs, options, out.bytes, reason)) {
      reason = refused;
      return false;
    }
    out.unchanged = false;
  } else if (!Sampled(data, profile, out.facts, needs, options, out.bytes, reason)) {
    return false;
  }
  const std::string baked = BakedIn(options);
  out.summary = Describe(profile, out.facts, options.use) + ", sampled into " +
                std::to_string(options.grid) + "-point tables" +
                (baked.empty() ? "" : " with " + baked);
  return LibraryReads(out.bytes, reason);
}

bool PairMovesBlack(const std::vector<uint8_t>& source, const std::vector<uint8_t>& destination,
                    int iccIntent) {
  LcmsProfile dst, src;
  std::string reason;
  if (!OpenChecked(destination.data(), destination.size(), dst, reason) ||
      !V4Rule(dst.Handle(), iccIntent))
    return false;
  cmsCIEXYZ in = {0, 0, 0}, out = {0, 0, 0};
  if (!source.empty()) {
    if (!OpenChecked(source.data(), source.size(), src, reason)) return false;
    cmsDetectBlackPoint(&in, src.Handle(), cmsUInt32Number(iccIntent), 0);
  }
  cmsDetectDestinationBlackPoint(&out, dst.Handle(), cmsUInt32Number(iccIntent), 0);
  return in.X != out.X || in.Y != out.Y || in.Z != out.Z;
}

bool SameMatrixProfile(const std::vector<uint8_t>& source,
                       const std::vector<uint8_t>& destination) {
  if (source.empty() || source != destination) return false;
  LcmsProfile profile;
  std::string reason;
  if (!OpenChecked(source.data(), source.size(), profile, reason)) return false;
  cmsHPROFILE h = profile.Handle();
  const cmsColorSpaceSignature space = cmsGetColorSpace(h);
  if (space != cmsSigRgbData && space != cmsSigGrayData) return false;
  for (const uint32_t sig : {kA2B[0], kA2B[1], kA2B[2], kB2A[0], kB2A[1], kB2A[2]}) {
    if (cmsIsTag(h, cmsTagSignature(sig))) return false;
  }
  return cmsIsMatrixShaper(h) != 0;
}

int EngineIntent(int iccIntent) {
  switch (iccIntent) {
    case 0:
      return 0;
    case 1:
      return 2;  // the engine's 2 reads 'B2A1'
    case 2:
      return 1;  // and its 1 'B2A2'
    default:
      return -1;
  }
}

int PreparedEngineIntent(int iccIntent) { return EngineIntent(iccIntent == 3 ? 1 : iccIntent); }

std::string DeviceClassName(uint32_t deviceClass) {
  struct Name {
    const char sig[5];
    const char* name;
  };
  static const Name names[] = {{"scnr", "input"},        {"mntr", "display"},
                               {"prtr", "output"},       {"link", "device link"},
                               {"spac", "colour space"}, {"abst", "abstract"},
                               {"nmcl", "named colour"}};
  for (const Name& n : names) {
    if (IccSig(n.sig) == deviceClass) return n.name;
  }
  return IccSigText(deviceClass);
}

std::string ColorSpaceName(uint32_t colorSpace) {
  if (colorSpace == IccSig("RGB ")) return "RGB";
  if (colorSpace == IccSig("CMYK")) return "CMYK";
  if (colorSpace == IccSig("GRAY")) return "grey";
  if (colorSpace == IccSig("Lab ")) return "Lab";
  if (colorSpace == IccSig("XYZ ")) return "XYZ";
  return IccSigText(colorSpace);
}

}  // namespace scancolor
