// Which instruction-set form the hot kernels run: the plain C++ reference,
// SSE2 (the baseline of every x86 build), AVX2 or AVX-512 (each only where
// the processor and the operating system have it). The choice is made once
// per process from the processor and the environment variable SCANCOLOR_CPU
// (plain|sse2|avx2|avx512, which can only lower it); tests switch it to run
// every form the machine has.
//
// A form is a ceiling, not a promise: a kernel without an AVX-512 form, or
// whose AVX-512 form is slower, runs its AVX2 form when AVX-512 is active
// (AtLeast(SimdForm::kAvx2) says whether it may).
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
// SCANCOLOR_AVX512: the AVX-512 forms (F, BW and VBMI) are compiled in, the
// same way. 64-bit builds only: a 32-bit build has eight vector registers,
// fewer than the kernels keep their tables in.
#if defined(SCANCOLOR_AVX2) && defined(__x86_64__)
#define SCANCOLOR_AVX512 1
#define SCANCOLOR_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#endif

enum class SimdForm { kPlain = 0, kSse2 = 1, kAvx2 = 2, kAvx512 = 3 };

class CpuFeatures {
 public:
  // The form the kernels use now.
  static SimdForm Active();
  // Whether the active form is form or a wider one: the test of a kernel
  // whose widest form is form.
  static bool AtLeast(SimdForm form);
  // Every form this build and this machine can run, plain first.
  static std::vector<SimdForm> Available();
  static bool CanRun(SimdForm form);
  // For tests: makes form the active one (it must be available) and
  // returns the previous. Not for concurrent use with conversions.
  static SimdForm Force(SimdForm form);
  // "plain", "sse2", "avx2" or "avx512".
  static const char* Name(SimdForm form);
  // The form SCANCOLOR_CPU names, clamped to what can run; best when unset
  // or not one of the four names.
  static SimdForm Choose(const char* setting);
  // The best form the build has and the processor runs.
  static SimdForm Best();
};
