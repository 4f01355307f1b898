/*
 * Checks how errors gather context and print. Each context() call puts a new message on top and
 * moves the former one to the front of the causes, which report() then lists; with_context() does
 * the same for a failed Result or Status and leaves a success as it is.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"

namespace quarno {
namespace {

TEST(ErrorReport, WithoutCausesIsOneLine) {
    EXPECT_EQ(Error("disco sumiu").report(), "Error: disco sumiu\n");
}

TEST(ErrorReport, OneCauseIsIndentedWithoutNumber) {
    const Error e = Error("No such file or directory (os error 2)").context("Erro ao abrir /x");
    EXPECT_EQ(e.report(),
              "Error: Erro ao abrir /x\n"
              "\n"
              "Caused by:\n"
              "    No such file or directory (os error 2)\n");
}

TEST(ErrorReport, SeveralCausesAreNumberedFromZeroNearestFirst) {
    // After the first context() the causes are {root}; after the second, "middle" goes in front of
    // it.
    const Error e = Error("root").context("middle").context("top");
    EXPECT_EQ(e.message(), "top");
    EXPECT_EQ(e.causes(), (std::vector<std::string>{"middle", "root"}));
    EXPECT_EQ(e.report(),
              "Error: top\n"
              "\n"
              "Caused by:\n"
              "    0: middle\n"
              "    1: root\n");
}

TEST(ErrorContext, CopyingFormLeavesTheOriginalAlone) {
    // inner is const and read again after the call, so context() has to build its result from a
    // copy.
    const Error inner("inner");
    const Error outer = inner.context("outer");
    EXPECT_EQ(inner.message(), "inner");
    EXPECT_TRUE(inner.causes().empty());
    EXPECT_EQ(outer.message(), "outer");
    EXPECT_EQ(outer.causes(), std::vector<std::string>{"inner"});
}

TEST(WithContext, WrapsErrorsAndPassesValuesThrough) {
    Result<int> ok = 7;
    EXPECT_EQ(with_context(ok, "never shown").value(), 7);

    Result<int> bad = fail("low");
    const auto wrapped = with_context(bad, "high");
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().message(), "high");
    EXPECT_EQ(wrapped.error().causes(), std::vector<std::string>{"low"});

    // A Status has no value to pass through, so on success only its truth is checked, as in the
    // last line.
    Status failed = fail("io");
    const Status s = with_context(failed, "ctx");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().report(), "Error: ctx\n\nCaused by:\n    io\n");
    EXPECT_TRUE(with_context(Status{}, "unused"));
}

}  // namespace
}  // namespace quarno
