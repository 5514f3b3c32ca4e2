// What a secret-store failure says to the user and in the log.
#include <gtest/gtest.h>

#include "core/platform.h"

namespace quorvel {
namespace {

// One row of the table: name becomes the test's suffix through the name generator at the end,
// error is the value under test, and message and diagnostic are the exact texts it must give.
struct Case {
    std::string name;
    SecretError error;
    std::string message;
    std::string diagnostic;
};

// gtest prints a parameter with this when a check fails; only the expected message is shown, not
// the other fields.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.message;
}

class SecretErrorTexts : public testing::TestWithParam<Case> {};

// The two forms differ: message() shows an argument as given, while diagnostic() names the kind
// and quotes each argument with its inner quotes backslash-escaped, so bus "gone" stays bare in
// the message but is escaped inside PlatformFailure(...).
TEST_P(SecretErrorTexts, MessageAndDiagnosticForm) {
    EXPECT_EQ(GetParam().error.message(), GetParam().message);
    EXPECT_EQ(GetParam().error.diagnostic(), GetParam().diagnostic);
}

// Kinds without arguments give only their name as the diagnostic, and the ambiguous message counts
// the paths it then lists, 2 here.
INSTANTIATE_TEST_SUITE_P(
    Table, SecretErrorTexts,
    testing::Values(
        Case{"platform_failure",
             {SecretErrorKind::PlatformFailure, "bus \"gone\""},
             "Platform secure storage failure: bus \"gone\"",
             R"(PlatformFailure("bus \"gone\""))"},
        Case{"no_storage_access",
             {SecretErrorKind::NoStorageAccess, "locked"},
             "Couldn't access platform secure storage: locked",
             R"(NoStorageAccess("locked"))"},
        Case{"no_entry",
             {SecretErrorKind::NoEntry},
             "No matching entry found in secure storage",
             "NoEntry"},
        Case{"bad_encoding",
             {SecretErrorKind::BadEncoding},
             "Data is not UTF-8 encoded",
             "BadEncoding"},
        Case{"too_long", SecretError::too_long("service", 255),
             "Attribute 'service' is longer than platform limit of 255 chars",
             R"(TooLong("service", 255))"},
        Case{"invalid", SecretError::invalid("account", "contains a NUL character"),
             "Attribute account is invalid: contains a NUL character",
             R"(Invalid("account", "contains a NUL character"))"},
        Case{"ambiguous", SecretError::ambiguous({"/collection/login/1", "/collection/login/2"}),
             R"(Entry is matched by 2 credentials: ["/collection/login/1", "/collection/login/2"])",
             R"(Ambiguous(["/collection/login/1", "/collection/login/2"]))"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel
