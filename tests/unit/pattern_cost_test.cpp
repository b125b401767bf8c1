// The cost estimate of a caller's regular expression.
#include <gtest/gtest.h>

#include <string>

#include "reports/pattern_cost.h"

namespace {

size_t cost(const std::string &p, size_t cap = 1000000) { return pattern_cost(p.data(), p.size(), cap); }

TEST(PatternCost, CountedRepetitionsMultiplyThroughNesting) {
  // Plain patterns cost their elements.
  EXPECT_EQ(cost("fox"), 3u);
  EXPECT_EQ(cost("f[a-z]x\\."), 3u + 1u);
  EXPECT_EQ(cost("(fox|dog)*"), 7u);
  EXPECT_EQ(cost("a+"), 2u);
  // Brackets hold any byte, classes included, as one element.
  EXPECT_EQ(cost("[]{(]x"), 2u);
  EXPECT_EQ(cost("[[:alpha:]{]{3}"), 3u);
  // Counted repetition copies its item; nesting multiplies.
  EXPECT_EQ(cost("a{1,100}"), 100u);
  EXPECT_EQ(cost("xa{5}"), 6u);
  EXPECT_EQ(cost("a{7,}"), 8u);
  EXPECT_EQ(cost("(ab){1,10}"), 20u);
  EXPECT_EQ(cost("((a{1,100}){1,100}){1,100}"), 1000000u);
  // Past the cap it stops counting: the four-level pattern would be 4e9.
  EXPECT_EQ(cost("(((a{1,255}){1,255}){1,255}){1,255}", 2000), 2001u);
  EXPECT_EQ(cost("((a{1,100}){1,100}){1,100}", 2000), 2001u);
  EXPECT_EQ(cost("(a{1,100})+(b{1,100})+", 2000), 400u);
  // Braces that are no bound are literals.
  EXPECT_EQ(cost("a{x}"), 4u);
  EXPECT_EQ(cost("a{,}"), 4u);
  // Deep nesting is refused as such; broken patterns still get a number.
  EXPECT_EQ(cost(std::string(65, '(') + "a" + std::string(65, ')'), 2000), 2001u);
  EXPECT_EQ(cost(std::string(64, '(') + "a" + std::string(64, ')'), 2000), 1u);
  EXPECT_EQ(cost("((a"), 1u);
  EXPECT_EQ(cost("a)"), 2u);
  EXPECT_EQ(cost("\\"), 1u);
  EXPECT_EQ(cost("[abc"), 1u);
}

}  // namespace
