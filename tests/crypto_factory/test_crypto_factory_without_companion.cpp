// Without the companion library "vqgda" the factory cannot be built; every
// attempt reports it, and nothing is left half made.
#include <gtest/gtest.h>

#include "CryptoFactory.h"

TEST(CryptoFactoryWithoutCompanion, EveryConstructionThrowsNoEnvironment)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            theCryptoFactory();
            ADD_FAILURE() << "the factory was built";
        } catch (const CCryptoExc& e) {
            EXPECT_EQ(e.Error(), CRYPTO_ERR_NO_ENVIRONMENT);
        }
        EXPECT_EQ(CCryptoGlobal::s_pGlobal, nullptr);
    }
}
