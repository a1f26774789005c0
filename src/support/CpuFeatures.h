// Which instruction-set form the hot kernels run: the plain C++ reference,
// SSE2 (the baseline of every x86 build) or AVX2 (only where the processor
// and the operating system have it). The choice is made once per process
// from the processor and the environment variable SCANCOLOR_CPU
// (plain|sse2|avx2, which can only lower it); tests switch it to run every
// form the machine has.
//
// Every form of a kernel gives the plain form's results bit for bit: the
// wide forms do the same IEEE operations in the same order, lane by lane.
#pragma once

#include <vector>

// SCANCOLOR_SSE2: the SSE2 forms are compiled in (every x86 build unless the
// SIMD forms are turned off). SCANCOLOR_AVX2: the AVX2 forms are compiled in,
// each in a file of its own whose functions carry the target attribute; the
// rest of the library keeps the baseline instruction set.
#if !defined(SCANCOLOR_NO_SIMD) && defined(__SSE2__)
#define SCANCOLOR_SSE2 1
#endif
#if !defined(SCANCOLOR_NO_SIMD) && (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#define SCANCOLOR_AVX2 1
#define SCANCOLOR_TARGET_AVX2 __attribute__((target("avx2")))
#endif

enum class SimdForm { kPlain = 0, kSse2 = 1, kAvx2 = 2 };

class CpuFeatures {
 public:
  // The form the kernels use now.
  static SimdForm Active();
  // Every form this build and this machine can run, plain first.
  static std::vector<SimdForm> Available();
  static bool CanRun(SimdForm form);
  // For tests: makes form the active one (it must be available) and
  // returns the previous. Not for concurrent use with conversions.
  static SimdForm Force(SimdForm form);
  // "plain", "sse2" or "avx2".
  static const char* Name(SimdForm form);
  // The form SCANCOLOR_CPU names, clamped to what can run; best when unset
  // or not one of the three names.
  static SimdForm Choose(const char* setting);
  // The best form the build has and the processor runs.
  static SimdForm Best();
};
