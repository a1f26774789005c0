// The choice of instruction-set form: what SCANCOLOR_CPU may name, that it
// can only lower the form, and the tests' switch.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/CpuFeatures.h"

namespace {

TEST(CpuFeatures, AvailableFormsRunFromPlainToTheBest) {
  const std::vector<SimdForm> forms = CpuFeatures::Available();
  // front() and back() need at least one element, so an empty list has to end the test here.
  ASSERT_FALSE(forms.empty());
  EXPECT_EQ(forms.front(), SimdForm::kPlain);
  EXPECT_EQ(forms.back(), CpuFeatures::Best());
#if defined(SCANCOLOR_SSE2)
  EXPECT_TRUE(CpuFeatures::CanRun(SimdForm::kSse2));
#else
  // Without the macro the best form is plain, so the first and last entries checked above are the
  // same form.
  EXPECT_EQ(CpuFeatures::Best(), SimdForm::kPlain);
#endif
}

TEST(CpuFeatures, SettingNamesAFormOrFallsBackToTheBest) {
  // The expected values depend on the machine: where SSE2 is the best form, "avx2" yields kSse2.
  // Names match whole and in lower case, so "AVX2" and "avx512bw" count as unknown.
  const SimdForm best = CpuFeatures::Best();
  struct Case {
    const char* setting;
    SimdForm expected;
  } cases[] = {
      {nullptr, best},
      {"", best},
      {"plain", SimdForm::kPlain},
      {"sse2", CpuFeatures::CanRun(SimdForm::kSse2) ? SimdForm::kSse2 : best},
      {"avx2", CpuFeatures::CanRun(SimdForm::kAvx2) ? SimdForm::kAvx2 : best},
      {"avx512", CpuFeatures::CanRun(SimdForm::kAvx512) ? SimdForm::kAvx512 : best},
      {"AVX2", best},
      {"avx512bw", best},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "(unset)");
    EXPECT_EQ(CpuFeatures::Choose(c.setting), c.expected);
  }
}

TEST(CpuFeatures, ActiveFormIsTheEnvironmentsChoiceUntilForced) {
  // This has to precede the first Force, and holds only if earlier tests in the process put back
  // the form they found.
  EXPECT_EQ(CpuFeatures::Active(), CpuFeatures::Choose(std::getenv("SCANCOLOR_CPU")));
  const SimdForm before = CpuFeatures::Force(SimdForm::kPlain);
  EXPECT_EQ(CpuFeatures::Active(), SimdForm::kPlain);
  for (SimdForm wide : {SimdForm::kAvx2, SimdForm::kAvx512}) {
    if (!CpuFeatures::CanRun(wide)) {
      // A form the machine lacks is not taken.
      CpuFeatures::Force(wide);
      // Plain was forced above, so a refused request must leave it active.
      EXPECT_EQ(CpuFeatures::Active(), SimdForm::kPlain);
    }
  }
  CpuFeatures::Force(before);
  EXPECT_EQ(CpuFeatures::Active(), before);
}

// A kernel whose widest form is AVX2 runs it under AVX-512 too.
TEST(CpuFeatures, AtLeastOrdersTheForms) {
  for (SimdForm active : CpuFeatures::Available()) {
    // Force returns the form it replaces, kept to restore after each pass.
    const SimdForm before = CpuFeatures::Force(active);
    SCOPED_TRACE(CpuFeatures::Name(active));
    for (SimdForm form : {SimdForm::kPlain, SimdForm::kSse2, SimdForm::kAvx2, SimdForm::kAvx512})
      EXPECT_EQ(CpuFeatures::AtLeast(form), static_cast<int>(active) >= static_cast<int>(form));
    CpuFeatures::Force(before);
  }
}

}  // namespace
