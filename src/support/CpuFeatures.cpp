#include "support/CpuFeatures.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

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

std::atomic<int>& ActiveSlot() {
  // Read once: the environment and the processor do not change while the
  // process runs.
  static std::atomic<int> slot(static_cast<int>(CpuFeatures::Choose(std::getenv("SCANCOLOR_CPU"))));
  return slot;
}

}  // namespace

SimdForm CpuFeatures::Best() {
  static const SimdForm best = [] {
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
  for (SimdForm f : {SimdForm::kPlain, SimdForm::kSse2, SimdForm::kAvx2}) {
    // Decision: a form the machine cannot run falls back to the best it can.
    if (std::strcmp(setting, Name(f)) == 0) return CanRun(f) ? f : best;
  }
  return best;
}

SimdForm CpuFeatures::Active() {
  return static_cast<SimdForm>(ActiveSlot().load(std::memory_order_relaxed));
}

std::vector<SimdForm> CpuFeatures::Available() {
  std::vector<SimdForm> forms;
  for (SimdForm f : {SimdForm::kPlain, SimdForm::kSse2, SimdForm::kAvx2}) {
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
    default:
      return "plain";
  }
}
