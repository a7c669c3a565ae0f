// The version header and the library's run-time query say the same version,
// in the forms the header documents.
#include <gtest/gtest.h>

#include <string>

#include "script_host/Version.h"

TEST(Version, TheQueryAndTheMacrosAgree) {
    EXPECT_EQ(SCRIPTBRIDGE_VERSION_STRING, std::to_string(SCRIPTBRIDGE_VERSION_MAJOR) + "." +
                                               std::to_string(SCRIPTBRIDGE_VERSION_MINOR) + "." +
                                               std::to_string(SCRIPTBRIDGE_VERSION_PATCH));
    const int version = scriptbridge_version();
    EXPECT_EQ(version / 10000, SCRIPTBRIDGE_VERSION_MAJOR);
    EXPECT_EQ(version / 100 % 100, SCRIPTBRIDGE_VERSION_MINOR);
    EXPECT_EQ(version % 100, SCRIPTBRIDGE_VERSION_PATCH);
}
