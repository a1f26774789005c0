#include "support/CpuFeatures.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(SCANCOLOR_AVX512)
#include <cpuid.h>
#endif

namespace {

constexpr SimdForm kForms[] = {SimdForm::kPlain, SimdForm::kSse2, SimdForm::kAvx2,
                               SimdForm::kAvx512};

bool ProcessorHasAvx2() {
#if defined(SCANCOLOR_AVX2)
  // GCC and Clang test the CPUID bit and that the operating system saves the
  // 256-bit registers (XGETBV); MinGW's runtime answers the same way.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

bool ProcessorHasAvx512() {
#if defined(SCANCOLOR_AVX512)
  // CPUID names the instructions; XGETBV says whether the operating system
  // saves the state they use: XMM, YMM (bits 1 and 2), the mask registers
  // and both halves of the 512-bit registers (bits 5 to 7). A processor
  // with the instructions under a system that does not save that state
  // would lose register contents at every switch.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kOsXsave = 1u << 27;
  if ((ecx & kOsXsave) == 0) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kAvx512F = 1u << 16, kAvx512Bw = 1u << 30, kAvx512Vbmi = 1u << 1;
  if ((ebx & kAvx512F) == 0 || (ebx & kAvx512Bw) == 0 || (ecx & kAvx512Vbmi) == 0) return false;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  (void)hi;
  constexpr unsigned kZmmState = 0xe6;
  return (lo & kZmmState) == kZmmState;
#else
  return false;
#endif
}

std::atomic<int>& ActiveSlot() {
  // Read once: the environment and the processor do not change while the
  // process runs.
  static std::atomic<int> slot(static_cast<int>(CpuFeatures::Choose(std::getenv("SCANCOLOR_CPU"))));
  return slot;
}

}  // namespace

SimdForm CpuFeatures::Best() {
  static const SimdForm best = [] {
    if (ProcessorHasAvx2() && ProcessorHasAvx512()) return SimdForm::kAvx512;
    if (ProcessorHasAvx2()) return SimdForm::kAvx2;
#if defined(SCANCOLOR_SSE2)
    return SimdForm::kSse2;
#else
    return SimdForm::kPlain;
#endif
  }();
  return best;
}

bool CpuFeatures::CanRun(SimdForm form) {
  return static_cast<int>(form) <= static_cast<int>(Best());
}

SimdForm CpuFeatures::Choose(const char* setting) {
  const SimdForm best = Best();
  if (setting == nullptr) return best;
  for (SimdForm f : kForms) {
    // Decision: a form the machine cannot run falls back to the best it can.
    if (std::strcmp(setting, Name(f)) == 0) return CanRun(f) ? f : best;
  }
  return best;
}

SimdForm CpuFeatures::Active() {
  return static_cast<SimdForm>(ActiveSlot().load(std::memory_order_relaxed));
}

bool CpuFeatures::AtLeast(SimdForm form) {
  return static_cast<int>(Active()) >= static_cast<int>(form);
}

std::vector<SimdForm> CpuFeatures::Available() {
  std::vector<SimdForm> forms;
  for (SimdForm f : kForms) {
    if (CanRun(f)) forms.push_back(f);
  }
  return forms;
}

SimdForm CpuFeatures::Force(SimdForm form) {
  const SimdForm previous = Active();
  if (CanRun(form)) ActiveSlot().store(static_cast<int>(form), std::memory_order_relaxed);
  return previous;
}

const char* CpuFeatures::Name(SimdForm form) {
  switch (form) {
    case SimdForm::kSse2:
      return "sse2";
    case SimdForm::kAvx2:
      return "avx2";
    case SimdForm::kAvx512:
      return "avx512";
    default:
      return "plain";
  }
}
