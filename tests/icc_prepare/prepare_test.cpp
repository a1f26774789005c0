#include <gtest/gtest.h>
TEST(Prepare, Placeholder) {}
