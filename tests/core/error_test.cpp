/*
 * Checks the error type. Wrap prefixes a message with ": " and keeps the cause reachable, and As
 * finds a typed payload at any depth. Is matches by identity, so copies of a sentinel match it but
 * a new error with the same text does not. Half, Quarter and CheckEven show TRY returning the
 * failure early or yielding the value.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace {

struct ApiPayload {
  int status;
};
struct OtherPayload {};

const core::Error ErrSentinel{"sentinel"};

TEST(ErrorTest, WrapKeepsCauseMatchableThroughAnyDepth) {
  core::Error typed = core::Error::Typed("boom (HTTP 503)", ApiPayload{503});
  core::Error wrapped = core::Error::Wrap("--data", core::Error::Wrap("listing", typed));
  EXPECT_EQ(wrapped.message(), "--data: listing: boom (HTTP 503)");
  ASSERT_NE(wrapped.As<ApiPayload>(), nullptr);
  EXPECT_EQ(wrapped.As<ApiPayload>()->status, 503);
  EXPECT_EQ(wrapped.As<OtherPayload>(), nullptr);
  // Is searches the chain below the receiver, so the wrapper contains the typed error but the
  // typed error does not contain the wrapper.
  EXPECT_TRUE(wrapped.Is(typed));
  EXPECT_FALSE(typed.Is(wrapped));
}

TEST(ErrorTest, SentinelsCompareByIdentityNotText) {
  core::Error copy = ErrSentinel;
  EXPECT_TRUE(core::Is(copy, ErrSentinel));
  EXPECT_TRUE(core::Is(core::Error::Wrap("ctx", copy), ErrSentinel));
  EXPECT_FALSE(core::Is(core::Error("sentinel"), ErrSentinel));
}

core::Result<int> Half(int v) {
  if (v % 2 != 0) return core::Fail("odd");
  return v / 2;
}

core::Result<int> Quarter(int v) {
  int h = TRY(Half(v));
  return TRY(Half(h));
}

core::Status CheckEven(int v) {
  TRY(Half(v));
  return core::Ok();
}

TEST(ErrorTest, TryPropagatesFailureAndYieldsValue) {
  EXPECT_EQ(Quarter(8).value(), 2);
  EXPECT_EQ(Quarter(6).error().message(), "odd");
  EXPECT_TRUE(CheckEven(4).has_value());
  EXPECT_EQ(CheckEven(3).error().message(), "odd");
}

}  // namespace
