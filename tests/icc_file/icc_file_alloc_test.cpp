// Running out of memory while a profile loads is reported as -1 (or, where
// the tag list cannot grow, std::bad_alloc for the caller's boundary) with
// the profile left empty, whichever allocation fails. The global allocator is
// replaced in this executable so that the n-th allocation made during a
// Load can be made to fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "fixtures/profile_writer.h"
#include "icc/file/CIccFile.h"
#include "icc_test_util.h"

namespace {

// -1: never fail. Otherwise the number of allocations still allowed.
long long g_allowed = -1;
long long g_made = 0;

void* Allocate(std::size_t n) {
  if (g_allowed == 0) return nullptr;
  if (g_allowed > 0) --g_allowed;
  ++g_made;
  return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

// The replacements pair malloc with free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  void* p = Allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) {
  void* p = Allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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
  g_made = 0;
  g_allowed = -1;
  ASSERT_EQ(icc.Load(path.c_str()), 1);
  const long long needed = g_made;
  icc.Reset();
  ASSERT_GT(needed, 10);

  for (long long allowed = 0; allowed < needed; ++allowed) {
    SCOPED_TRACE(allowed);
    CIccFile fresh;
    g_allowed = allowed;
    int r = 0;
    try {
      r = fresh.Load(path.c_str());
    } catch (const std::bad_alloc&) {
      r = -1;
    }
    g_allowed = -1;
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(icc_test::IsEmpty(fresh));
  }
  std::remove(path.c_str());
}

}  // namespace
