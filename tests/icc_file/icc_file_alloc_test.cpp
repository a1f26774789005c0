// Running out of memory while a profile loads is reported as -1 (or, where
// the tag list cannot grow, std::bad_alloc for the caller's boundary) with
// the profile left empty, whichever allocation fails. The global allocator is
// replaced in this executable so that the n-th allocation made during a
// Load can be made to fail.
#include <gtest/gtest.h>

#include <new>

#include "fixtures/failing_allocator.h"
#include "fixtures/profile_writer.h"
#include "icc/file/CIccFile.h"
#include "icc_test_util.h"

namespace {

TEST(CIccFileAlloc, EveryFailedAllocationIsRefusal) {
  fixtures::ProfileWriter w =
      fixtures::InputProfile(fixtures::MakeLut16({3, 3, 5, 16, 16}, fixtures::RandomNodes(3, 4)));
  w.Add(fixtures::Sig("rTRC"), fixtures::CurvBytes({1, 2, 3}));
  w.Add(fixtures::Sig("B2A1"), fixtures::MakeLut8({3, 3, 2}, nullptr));
  w.Add(fixtures::Sig("xtra"), fixtures::RawBytes(fixtures::Sig("abcd"), {1, 2, 3, 4, 5, 6}));
  for (int k = 0; k < 40; ++k) w.Add(0x74000000u + uint32_t(k), fixtures::XyzBytes(k, 0, 0));
  std::string path = w.WriteTemp("alloc.icc");
  ASSERT_FALSE(path.empty());

  CIccFile icc;
  int loaded = 0;
  const long long needed = fixtures::AllocationsOf([&] { loaded = icc.Load(path.c_str()); });
  ASSERT_EQ(loaded, 1);
  icc.Reset();
  ASSERT_GT(needed, 10);

  for (long long allowed = 0; allowed < needed; ++allowed) {
    SCOPED_TRACE(allowed);
    CIccFile fresh;
    const int r = fixtures::WithAllowed(allowed, [&] {
      try {
        return fresh.Load(path.c_str());
      } catch (const std::bad_alloc&) {
        return -1;
      }
    });
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(icc_test::IsEmpty(fresh));
  }
  std::remove(path.c_str());
}

}  // namespace
