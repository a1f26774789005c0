// scancolor icc: options -> IccSettings -> a request -> the front-end
// layer's conversion (src/frontend/IccConvert.cpp) -> messages; and the ICC
// part of `scancolor demo`.
#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "cli_util.h"
#include "command.h"
#include "frontend/Frontend.h"
#include "frontend/IccKinds.h"
#include "frontend/OutputRules.h"
#include "frontend/TiffIo.h"
#include "frontend_run.h"
#include "run_options.h"
#include "sample_profiles.h"
#include "scancolor/scancolor.h"

namespace scancolor_tool {
namespace {

// Heads this command's error lines and its registration, and is also the argv[0] that Demo puts in
// front of its own runs.
constexpr const char* kName = "icc";

// Receives the address that Run registers for --kind, so the cast has to match the type of
// settings.kind. The text is stored before it is looked up, which means it is set even when
// KindByName finds nothing; use it only after a successful parse.
bool ParseKind(const std::string& text, void* out, std::string& reason) {
  *static_cast<std::string*>(out) = text;
  return KindByName(text, reason) != nullptr;
}

// Adapter from the untyped callback of Options::Custom to the layer's parser; `out` must point to
// an int, as &settings.iccIntent does in Run.
bool ParseIntent(const std::string& text, void* out, std::string& reason) {
  // The full qualification is needed: a bare ParseIntent would find this wrapper first, whose
  // second parameter is a void*.
  return scancolor::frontend::ParseIntent(text, *static_cast<int*>(out), reason);
}

// The usage text is itself the format string, with one %s for the shared run options, so a literal
// percent sign added here has to be written as %%.
void PrintHelp(FILE* out) {
  std::fprintf(
      out,
      "usage: scancolor icc [--src SRC.icc|Lab] --dst DST.icc|NULL [--intent I] [--bpc] [--kind "
      "K]\n"
      "                     [--lightness D --chroma D --hue DEG] [--curves FILE] [--quiet]\n"
      "                     [--threads N] [--compress C] IN.tif OUT.tif\n"
      "\n"
      "Converts a TIFF (any form libtiff reads) through ICC profiles with the library's\n"
      "engine and writes a TIFF, every page of it. Inputs: 8- or 16-bit RGB, and 8- or\n"
      "16-bit CIELab or ICCLab; grey, palette and ITULab images are refused. Extra\n"
      "samples (alpha), resolution, orientation and text tags are carried over.\n"
      "\n"
      "  --src FILE    the source profile; default: the profile embedded in IN.tif.\n"
      "                For a CIELab image the source is Lab (--src Lab, the default).\n"
      "  --dst FILE    the destination profile (RGB or CMYK), or NULL for the kinds\n"
      "                that need none (lab*, mrgb*)\n"
      "  --intent I    the rendering intent, by name or by its ICC number (default\n"
      "                perceptual); the program maps it to the engine's own numbers:\n"
      "                  perceptual or 0   'B2A0' (engine intent 0)\n"
      "                  relative   or 1   'B2A1', relative colorimetric (engine 2)\n"
      "                  saturation or 2   'B2A2' (engine 1)\n"
      "                  absolute   or 3   absolute colorimetric, as Little CMS makes\n"
      "                                    it, baked into prepared copies of both\n"
      "                                    profiles (read as 'B2A1')\n"
      "                A destination without the intent's table uses its own 'B2A0'\n"
      "                (the ICC rule).\n"
      "  --bpc         black point compensation as Little CMS makes it (perceptual,\n"
      "                relative, saturation), baked into prepared copies of both\n"
      "                profiles\n"
      "                Profiles not in the engine's form (matrix/TRC, v4, 'mft1',\n"
      "                an XYZ connection space) are prepared for it first (see\n"
      "                `scancolor profile`), with one line saying so; when both\n"
      "                are, they meet in XYZ, so that wide gamuts pass whole.\n"
      "  --kind K      the result (default: the destination's colour space at the\n"
      "                input's depth; Lab for --dst NULL):\n"
      "                  rgb8, rgb16      RGB through the destination profile\n"
      "                  cmyk8, cmyk16    CMYK through the destination profile\n"
      "                  lab8, lab16      CIELab, the source profile's connection space\n"
      "                  mrgb8, mrgb16    RGB from Lab by a fixed matrix, gamma 0.454545\n"
      "                  mrgb8-linear, mrgb16-linear   the same without gamma\n"
      "                RGB and CMYK results embed the destination profile; the mrgb\n"
      "                kinds embed nothing (their fixed matrix has no profile file),\n"
      "                and CIELab needs none.\n"
      "  --lightness D, --chroma D, --hue DEG\n"
      "                shift lightness, chroma and hue (degrees); mrgb kinds only\n"
      "  --curves FILE tone curves: 256 lines of three integers 0-255 (one per\n"
      "                channel); mrgb kinds only. Without it an adjustment keeps the\n"
      "                kind's own curve (the gamma, or the identity for -linear).\n"
      "  --quiet       no progress line for large images (shown on a terminal)\n"
      "%s"
      "  -h, --help    this text\n",
      kRunOptionsHelp);
}

// Options holds the addresses of the locals below and Parse fills them in. The settings are then
// completed from what was actually given, turned into a request, and one converter works through
// the file pairs. The order matters: nothing may read the settings before Parse has succeeded.
int Run(int argc, char** argv) {
  Options opt(kName);
  IccSettings settings;
  RunSettings run;
  // Parsed into locals first and copied over after Parse, and then only for options that were
  // seen. An absent option so leaves the field of IccSettings as it was, while an explicit --hue 0
  // does set it.
  double lightness = 0, chroma = 0, hue = 0;
  opt.String("src", &settings.source);
  opt.String("dst", &settings.destination);
  opt.Custom("intent", ParseIntent, &settings.iccIntent);
  opt.Custom("kind", ParseKind, &settings.kind);
  opt.Double("lightness", &lightness);
  opt.Double("chroma", &chroma);
  opt.Double("hue", &hue);
  opt.String("curves", &settings.curvesFile);
  opt.Flag("quiet", &settings.quiet);
  // Colour options of the layer's IccSettings.
  opt.Flag("bpc", &settings.bpc);
  AddRunOptions(opt, run);
  BatchOptions batch;
  AddBatchOptions(opt, batch);
  // Parse errors are reported ahead of the help request, so a command line that fails to parse
  // gives a usage error even if it also has --help.
  if (!opt.Parse(argc, argv)) return UsageError(kName, opt.Error());
  if (opt.HelpRequested()) {
    PrintHelp(stdout);
    PrintBatchHelp(stdout);
    return 0;
  }
  // Without --dst the destination reaches MakeIccRequest as an empty string, whatever the struct
  // starts with. The word NULL is a different case: it is passed on as typed.
  if (!opt.Seen("dst")) settings.destination.clear();
  // Catches --curves "", for instance from an unset shell variable, before the empty name gets any
  // further.
  if (opt.Seen("curves") && settings.curvesFile.empty()) {
    return UsageError(kName, "--curves needs a file name");
  }
  if (opt.Seen("lightness")) settings.lightness = lightness;
  if (opt.Seen("chroma")) settings.chroma = chroma;
  if (opt.Seen("hue")) settings.hue = hue;
  // Files side by side would mix their progress lines; a batch has its
  // summary lines instead.
  settings.quiet = settings.quiet || batch.Batch();
  Request request;
  if (const Status s = MakeIccRequest(settings, run, request); !s.ok()) return ExitWith(kName, s);
  std::vector<std::string> inputs, outputs;
  // Collects the request's other files, beside the images, so that PrepareJobs can take them into
  // account together with the image names.
  OtherFiles(request, inputs, outputs);
  std::vector<FileJob> jobs;
  int status = 0;
  // When no jobs are to be run, PrepareJobs has put the exit code into status, and it is returned
  // unchanged.
  if (!PrepareJobs(opt, batch, inputs, outputs, jobs, status)) return status;
  // One converter serves all the jobs. The lambda below refers to it by reference, so it has to
  // outlive the RunJobs call.
  Converter converter(request);
  // Each file is converted with the thread count that RunJobs hands to the lambda, not with
  // run.threads directly, because the files of a batch may have to share that number.
  return RunJobs(kName, jobs, batch.Batch(), run.threads, [&](const FileJob& job, int threads) {
    ProgramMessages messages(kName, job.in);
    return ExitWith(kName, converter.ConvertFile(job.in, job.out, messages.Get(), threads));
  });
}

// ---- Demo -----------------------------------------------------------------------

int RunArgs(std::vector<std::string> args) {
  // The pointers lead into the strings of args, which is taken by value so that they are writable
  // and live until Run returns. Changing args after this loop would leave them dangling.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(&a[0]);
  // The closing null follows the C convention for argv and is not counted in the argc passed
  // below.
  argv.push_back(nullptr);
  return Run(int(args.size()), argv.data());
}

// Writes the sample profiles, converts the chart with them file to file
// through the library's own TIFF path, then through `scancolor icc` (one
// input carrying its profile embedded).
int Demo(DemoContext& ctx) {
  // Both depths are needed further down, so this is checked before the first file is written.
  if (ctx.chartTiff.empty() || ctx.chartTiff16.empty()) {
    PrintError(kName, "the demo's sample charts are missing");
    return 1;
  }
  std::string error;
  const std::string scanner = ctx.dir + "/sample_scanner.icc";
  const std::string display = ctx.dir + "/sample_display.icc";
  const std::string press = ctx.dir + "/sample_press.icc";
  // The order counts: entry 0 must stay the scanner profile, since its bytes are embedded in the
  // chart later on.
  const std::pair<const std::string*, std::vector<uint8_t>> profiles[] = {
      {&scanner, scancolor_samples::ScannerProfile()},
      {&display, scancolor_samples::DisplayProfile()},
      {&press, scancolor_samples::PressProfile()},
  };
  for (const auto& p : profiles) {
    if (!WriteFileAtomic(*p.first, p.second.data(), p.second.size(), error)) {
      PrintError(kName, error);
      return 1;
    }
    // A path joins ctx.written only after its write succeeded, so a step that stops halfway lists
    // no file it failed to make. The same holds for the conversions below.
    ctx.written->push_back(*p.first);
  }

  // File to file: the engine's ConvertFile reads and writes the library's
  // own TIFF form.
  struct FileCase {
    // The pointers borrow the path strings of Demo and of ctx, which outlive the table. `dst` is a
    // plain C string so that it can hold either a path or the word NULL.
    const std::string* src;
    const char* dst;
    int mode, kind;
    const std::string* in;
    const char* out;
  };
  // The source mode has to agree with the depth of the chart beside it: ICC_SRC_DEVICE8 goes with
  // chartTiff, ICC_SRC_DEVICE16 with chartTiff16. The Lab case needs no destination profile and
  // passes NULL.
  const FileCase files[] = {
      {&scanner, display.c_str(), ICC_SRC_DEVICE8, ICC_KIND_RGB8, &ctx.chartTiff,
       "chart_icc_file_display.tif"},
      {&scanner, press.c_str(), ICC_SRC_DEVICE8, ICC_KIND_CMYK8, &ctx.chartTiff,
       "chart_icc_file_press.tif"},
      {&scanner, "NULL", ICC_SRC_DEVICE16, ICC_KIND_LAB16, &ctx.chartTiff16,
       "chart16_icc_file_lab16.tif"},
  };
  for (const auto& f : files) {
    const std::string out = ctx.dir + "/" + f.out;
    const Status status = LibraryConvertFile(*f.src, f.dst, f.mode, f.kind, *f.in, out);
    if (!status.ok()) {
      PrintError(kName, status.reason);
      return 1;
    }
    ctx.written->push_back(out);
  }

  // Through `scancolor icc`: the chart with its profile embedded, converted
  // with the destination alone; an adjusted matrix RGB; 16-bit CMYK.
  Image chart;
  if (!ReadTiff(ctx.chartTiff, chart, error)) {
    PrintError(kName, error);
    return 1;
  }
  // With the scanner profile inside the file, the first run below can leave out --src and take its
  // source from the image.
  chart.icc = profiles[0].second;
  const std::string tagged = ctx.dir + "/chart_with_profile.tif";
  if (!WriteTiff(tagged, chart, error)) {
    PrintError(kName, error);
    return 1;
  }
  ctx.written->push_back(tagged);
  // Every list has to end with the output path, because r.back() is what gets recorded as written.
  // The last run names no --kind, so the CMYK destination and the 16-bit input decide the result.
  const std::vector<std::vector<std::string>> runs = {
      {"--dst", display, "--intent", "relative", tagged, ctx.dir + "/chart_icc_display.tif"},
      {"--src", scanner, "--dst", "NULL", "--kind", "mrgb8", "--lightness", "4", "--chroma", "12",
       "--hue", "0", ctx.chartTiff, ctx.dir + "/chart_icc_mrgb_adjusted.tif"},
      {"--src", scanner, "--dst", press, ctx.chartTiff16, ctx.dir + "/chart16_icc_press.tif"},
  };
  for (const auto& r : runs) {
    // The command name fills the program-name slot of argv; --quiet keeps progress lines out of
    // the demo's output.
    std::vector<std::string> args = {kName, "--quiet"};
    args.insert(args.end(), r.begin(), r.end());
    if (RunArgs(args) != 0) return 1;
    ctx.written->push_back(r.back());
  }
  return 0;
}

}  // namespace

SCANCOLOR_COMMAND(kName, "convert a TIFF through ICC profiles (RGB, CMYK, Lab, matrix RGB)", Run);
// Demo depends on the sample charts named in ctx, so the step that makes them has to come before
// this one.
SCANCOLOR_DEMO_STEP(20, "ICC profiles, file to file and through scancolor icc", Demo);

}  // namespace scancolor_tool
