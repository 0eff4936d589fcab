/*
 * Checks that the product version banner contains the library's file name.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "VqVersion.h"

TEST(Version, BannerNamesTheLibraryFile)
{
    EXPECT_NE(std::strstr(getProductVersion(), "libvqagentapi.so"), nullptr);
}
