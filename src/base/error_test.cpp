/*
 * Checks that failures compare by identity and not by text, that success matches no failure, and
 * that a prefix is added once and leaves its source unchanged.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

const Error kErrGone = Error::New("пропало");

TEST(ErrorTest, SuccessIsEmptyAndNeverAFailure) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.text(), "");
  EXPECT_FALSE(ok.Is(kErrGone));
  EXPECT_FALSE(kErrGone.Is(ok));
  EXPECT_TRUE(ok.Prefixed("Мозг: ").ok());
}

TEST(ErrorTest, IdentityNotText) {
  // Same text as kErrGone but a separate New() call, hence a different identity.
  Error same_text = Error::New("пропало");
  EXPECT_TRUE(kErrGone.Is(kErrGone));
  EXPECT_FALSE(same_text.Is(kErrGone));
  Error copy = kErrGone;
  EXPECT_TRUE(copy.Is(kErrGone));
}

TEST(ErrorTest, PrefixKeepsIdentityAndIsAddedOnce) {
  Error e = kErrGone.Prefixed("Мозг: ");
  EXPECT_EQ(e.text(), "Мозг: пропало");
  EXPECT_TRUE(e.Is(kErrGone));
  EXPECT_EQ(e.Prefixed("файл.wav: ").text(), "Мозг: пропало");
  EXPECT_EQ(kErrGone.text(), "пропало");  // the constant is untouched
}

}  // namespace
}  // namespace base
