/*
 * Tests bridge_call_id, which accepts a double as an int64 id only when it is whole and in range,
 * and PageDocuments, which tracks which document key is current across page loads. After
 * load_started, the first new key to claim takes over, repeated claims by it return current, and
 * other keys are refused.
 */
#include "core/page_documents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kovanta {
namespace {

// expected is nullopt where the double must not be accepted as an id.
struct IdRow {
  std::string name;
  double id;
  std::optional<std::int64_t> expected;
};

class CallId : public ::testing::TestWithParam<IdRow> {};

TEST_P(CallId, OnlyWholeNumbersWithin64BitsAreIds) {
  EXPECT_EQ(bridge_call_id(GetParam().id), GetParam().expected);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// 2^63 itself is out of range, while 2^63 - 1024, the double just below it, is accepted. -2^63 is
// exactly the int64 minimum, and the next double down, -2^63 - 2048, is rejected. 9007199254740991
// is 2^53 - 1.
INSTANTIATE_TEST_SUITE_P(
    Table, CallId,
    ::testing::Values(
        IdRow{"one", 1.0, 1}, IdRow{"zero", 0.0, 0}, IdRow{"negative", -7.0, -7},
        IdRow{"largest_exact_integer", 9007199254740991.0, 9007199254740991},
        IdRow{"lowest", -9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        IdRow{"below_two_to_63", 9223372036854774784.0, 9223372036854774784},
        IdRow{"two_to_63", 9223372036854775808.0, std::nullopt},
        IdRow{"below_lowest", -9223372036854777856.0, std::nullopt},
        IdRow{"huge", 1e300, std::nullopt}, IdRow{"huge_negative", -1e300, std::nullopt},
        IdRow{"nan", std::nan(""), std::nullopt}, IdRow{"infinite", kInf, std::nullopt},
        IdRow{"negative_infinite", -kInf, std::nullopt}, IdRow{"fraction", 1.5, std::nullopt},
        IdRow{"tiny", 1e-300, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(PageDocuments, TheFirstDocumentOfALoadTakesOverAndNoOtherKeyMay) {
  PageDocuments docs;
  EXPECT_EQ(docs.claim("a"), PageDocuments::Claim::refused);  // nothing is loading yet
  docs.load_started();
  EXPECT_EQ(docs.claim("a"), PageDocuments::Claim::new_document);
  EXPECT_EQ(docs.claim("a"), PageDocuments::Claim::current);
  // Another key in the same document, or an earlier document's: the current one stays.
  EXPECT_EQ(docs.claim("b"), PageDocuments::Claim::refused);
  EXPECT_TRUE(docs.is_current("a"));
  EXPECT_FALSE(docs.is_current("b"));

  docs.load_started();
  EXPECT_EQ(docs.claim("a"),
            PageDocuments::Claim::current);  // the old one, until the new names itself
  EXPECT_EQ(docs.claim("c"), PageDocuments::Claim::new_document);
  EXPECT_EQ(docs.claim("a"), PageDocuments::Claim::refused);
  EXPECT_TRUE(docs.is_current("c"));
}

// Each load_started allows one new key to take over, so two loads let two keys in, a third is
// refused, and the latest one is current.
TEST(PageDocuments, TwoLoadsBegunBeforeEitherDocumentNamedItselfLetBothTakeOver) {
  PageDocuments docs;
  docs.load_started();
  docs.load_started();
  EXPECT_EQ(docs.claim("first"), PageDocuments::Claim::new_document);
  EXPECT_EQ(docs.claim("second"), PageDocuments::Claim::new_document);
  EXPECT_EQ(docs.claim("third"), PageDocuments::Claim::refused);
  EXPECT_TRUE(docs.is_current("second"));
}

// The refused empty key does not use up the load, so "a" still takes over afterwards.
TEST(PageDocuments, AnEmptyKeyNamesNoDocument) {
  PageDocuments docs;
  docs.load_started();
  EXPECT_EQ(docs.claim(""), PageDocuments::Claim::refused);
  EXPECT_FALSE(docs.is_current(""));
  EXPECT_EQ(docs.claim("a"), PageDocuments::Claim::new_document);
}

}  // namespace
}  // namespace kovanta
