// Little CMS 2.19 for the benchmarks, loaded at run time beside Debian's
// 2.14 that the same programs link: three shared objects built by
// bench/lcms219.cmake, opened with RTLD_LOCAL | RTLD_DEEPBIND so that neither
// version's symbols bind to the other's. Handles (profiles, transforms,
// contexts) of one version must never reach the other: profiles cross as
// bytes (cmsSaveProfileToMem on 2.14, OpenProfileFromMem here).
//
// Each configuration is a context of its own: plain 2.19, 2.19 with the
// fast_float plugin, and fast_float + threaded with a chosen number of
// threads. Without the archive at configure time every call reports that the
// 2.19 rows are skipped.
#pragma once

#include <dlfcn.h>
#include <lcms2.h>

#include <cstdio>
#include <string>

namespace lcms219 {

enum class Config { kPlain, kFastFloat, kFastFloatThreaded };

inline const char* Name(Config c) {
  switch (c) {
    case Config::kPlain:
      return "lcms 2.19";
    case Config::kFastFloat:
      return "lcms 2.19 fast-float";
    case Config::kFastFloatThreaded:
      return "lcms 2.19 fast-float+threaded";
  }
  return "";
}

// The entry points the benchmarks use, typed as 2.14 declares them (the
// same signatures in 2.19).
struct Api {
  cmsContext (*CreateContext)(void* plugin, void* userData) = nullptr;
  void (*DeleteContext)(cmsContext) = nullptr;
  cmsBool (*PluginTHR)(cmsContext, void* plugin) = nullptr;
  cmsHPROFILE (*OpenProfileFromMemTHR)(cmsContext, const void*, cmsUInt32Number) = nullptr;
  cmsHPROFILE (*OpenProfileFromFileTHR)(cmsContext, const char*, const char*) = nullptr;
  cmsHPROFILE (*Create_sRGBProfileTHR)(cmsContext) = nullptr;
  cmsBool (*CloseProfile)(cmsHPROFILE) = nullptr;
  cmsHTRANSFORM (*CreateTransformTHR)(cmsContext, cmsHPROFILE, cmsUInt32Number, cmsHPROFILE,
                                      cmsUInt32Number, cmsUInt32Number, cmsUInt32Number) = nullptr;
  cmsHTRANSFORM (*CreateMultiprofileTransformTHR)(cmsContext, cmsHPROFILE*, cmsUInt32Number,
                                                  cmsUInt32Number, cmsUInt32Number, cmsUInt32Number,
                                                  cmsUInt32Number) = nullptr;
  void (*DoTransform)(cmsHTRANSFORM, const void*, void*, cmsUInt32Number) = nullptr;
  void (*DeleteTransform)(cmsHTRANSFORM) = nullptr;
  void* (*FastFloatExtensions)() = nullptr;
  void* (*ThreadedExtensions)(cmsInt32Number maxThreads, cmsUInt32Number flags) = nullptr;
};

class Library {
 public:
  // The loaded library, or nullptr (with the reason printed once) when it
  // was not built or does not load.
  static const Library* Get() {
    static Library lib;
    static const bool ok = lib.Load();
    return ok ? &lib : nullptr;
  }

  const Api& api() const { return api_; }

  // A new context for c (threads only matters for the threaded one; -1 lets
  // the plugin guess); nullptr on failure. The caller deletes it with
  // api().DeleteContext after its transforms.
  cmsContext NewContext(Config c, int threads = -1) const {
    cmsContext ctx = api_.CreateContext(nullptr, nullptr);
    if (ctx == nullptr) return nullptr;
    bool ok = true;
    if (c != Config::kPlain) ok = api_.PluginTHR(ctx, api_.FastFloatExtensions());
    if (ok && c == Config::kFastFloatThreaded)
      ok = api_.PluginTHR(ctx, api_.ThreadedExtensions(threads, 0));
    if (!ok) {
      api_.DeleteContext(ctx);
      return nullptr;
    }
    return ctx;
  }

 private:
  bool Load() {
#if defined(SCANCOLOR_LCMS219_CORE) && defined(SCANCOLOR_LCMS219_FAST_FLOAT) && \
    defined(SCANCOLOR_LCMS219_THREADED)
    void* core = Open(SCANCOLOR_LCMS219_CORE);
    void* fast = Open(SCANCOLOR_LCMS219_FAST_FLOAT);
    void* thr = Open(SCANCOLOR_LCMS219_THREADED);
    if (core == nullptr || fast == nullptr || thr == nullptr) return false;
    bool ok = Bind(core, "cmsCreateContext", api_.CreateContext);
    ok = Bind(core, "cmsDeleteContext", api_.DeleteContext) && ok;
    ok = Bind(core, "cmsPluginTHR", api_.PluginTHR) && ok;
    ok = Bind(core, "cmsOpenProfileFromMemTHR", api_.OpenProfileFromMemTHR) && ok;
    ok = Bind(core, "cmsOpenProfileFromFileTHR", api_.OpenProfileFromFileTHR) && ok;
    ok = Bind(core, "cmsCreate_sRGBProfileTHR", api_.Create_sRGBProfileTHR) && ok;
    ok = Bind(core, "cmsCloseProfile", api_.CloseProfile) && ok;
    ok = Bind(core, "cmsCreateTransformTHR", api_.CreateTransformTHR) && ok;
    ok = Bind(core, "cmsCreateMultiprofileTransformTHR", api_.CreateMultiprofileTransformTHR) && ok;
    ok = Bind(core, "cmsDoTransform", api_.DoTransform) && ok;
    ok = Bind(core, "cmsDeleteTransform", api_.DeleteTransform) && ok;
    ok = Bind(fast, "cmsFastFloatExtensions", api_.FastFloatExtensions) && ok;
    ok = Bind(thr, "cmsThreadedExtensions", api_.ThreadedExtensions) && ok;
    return ok;
#else
    std::printf("Little CMS 2.19 not built (no peer archive): its rows are skipped\n");
    return false;
#endif
  }

  static void* Open(const char* path) {
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (h == nullptr) std::printf("Little CMS 2.19 rows skipped: %s\n", dlerror());
    return h;
  }

  template <typename F>
  static bool Bind(void* handle, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(handle, name));
    if (fn == nullptr) std::printf("Little CMS 2.19 rows skipped: no %s\n", name);
    return fn != nullptr;
  }

  Api api_;
};

// A profile of 2.14 (made in memory by the benchmark) opened in ctx of 2.19,
// through its bytes; nullptr on failure.
inline cmsHPROFILE CopyProfile(const Library& lib, cmsContext ctx, cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &size)) return nullptr;
  std::string bytes(size, '\0');
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return nullptr;
  return lib.api().OpenProfileFromMemTHR(ctx, bytes.data(), size);
}

}  // namespace lcms219
