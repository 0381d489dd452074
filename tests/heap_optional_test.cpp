/*
 * Checks that HeapOptional acts as an optional value: it can be empty, and it compares equal to
 * nullopt, to a held value or to a std::optional. Copies duplicate the held value so later changes
 * stay separate. Moving leaves the source box empty.
 */
#include "core/heap_optional.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vemo {
namespace {

TEST(HeapOptional, BehavesAsAnOptionalValue) {
  const HeapOptional<std::string> empty;
  EXPECT_FALSE(empty.has_value());
  EXPECT_EQ(empty, std::nullopt);
  // A HeapOptional built from an empty std::optional equals a default-constructed one.
  EXPECT_EQ(empty, HeapOptional<std::string>(std::optional<std::string>()));

  HeapOptional<std::string> held = std::string("lhs");
  ASSERT_TRUE(held);
  EXPECT_EQ(held, std::string("lhs"));
  EXPECT_EQ(held, std::optional<std::string>("lhs"));
  EXPECT_FALSE(held == empty);
  EXPECT_FALSE(held == std::string("rhs"));
  EXPECT_FALSE(held == std::optional<std::string>());
}

TEST(HeapOptional, CopiesAreDeepAndMovesEmptyTheSource) {
  HeapOptional<std::string> original = std::string("a");
  HeapOptional<std::string> copy = original;
  *copy += "b";
  EXPECT_EQ(*original, "a");
  EXPECT_EQ(*copy, "ab");

  // Copy-assigning replaces the held value, and assigning nullopt then empties the box.
  copy = original;
  EXPECT_EQ(copy, original);
  copy = std::nullopt;
  EXPECT_FALSE(copy);
  const HeapOptional<std::string>& same = original;  // named apart, as code would meet it
  original = same;                                   // self-assignment keeps the value
  EXPECT_EQ(*original, "a");

  // The move takes the value and leaves original empty, unlike a moved-from std::optional, which
  // stays engaged.
  HeapOptional<std::string> moved = std::move(original);
  EXPECT_EQ(*moved, "a");
  EXPECT_FALSE(original);  // NOLINT(bugprone-use-after-move): a moved-from box is empty
}

}  // namespace
}  // namespace vemo
