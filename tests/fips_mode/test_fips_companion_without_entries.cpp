// A companion library "fipsmode" that opens but lacks both entries.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "KivDynaLib.h"
#include "LumiqPrep.h"
#include "VqFips140Mode.h"

TEST(FipsCompanionWithoutEntries, IsNeitherAskedNorTold)
{
    setenv("ZX_VQ_PS_FIPS140", "MIGRATE", 1);
    EXPECT_EQ(CVqFips140Mode::AskSharedLib(), 0);
    CVqFips140Mode::resolveSetting();
    EXPECT_EQ(CVqFips140Mode::c_fips140Mode, FIPS140_MIGRATE) << "the environment decides";
    // A result of -4 sets a library that opened without the needed entry apart from a missing
    // library, where the same call gives 0. Preparing the toolkit below succeeds all the same.
    EXPECT_EQ(CVqFips140Mode::PublishToSharedLib(), -4);
    ASSERT_NE(CVqFips140Mode::c_fips140SharedLib, nullptr);
    EXPECT_NE(CVqFips140Mode::c_fips140SharedLib->m_handle, nullptr) << "the library did open";
    EXPECT_EQ(Vq_LumiqPrep(), 0);
    CVqFips140Mode::ReleaseSharedLib();
}
