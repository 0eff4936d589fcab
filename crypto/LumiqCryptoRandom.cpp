/*
 * Offers the toolkit's random generator through data items: one call mixes in seed material, the
 * other fills a buffer. Both first make sure that the toolkit is started and that the item is
 * usable.
 */
#include "LumiqCryptoProvider.h"
#include "LumiqObjectSupport.h"

namespace {

// A low entropy estimate: the material only adds to the generator's own seeding.
constexpr double kSeedEntropy = 0.125;

}  // namespace

CLUMIQCryptoRandom::~CLUMIQCryptoRandom() = default;

CryptoError_t CLUMIQCryptoRandom::Init(CryptoRandom_t type, CCryptoToken* token)
{
    // Both values are kept even when the type is then refused, so the result must be checked.
    m_type = type;
    m_token = token;
    return IsSupportedType(type) ? CRYPTO_SUCCESS : CRYPTO_ERR_UNSUPPORTED_TYPE;
}

bool CLUMIQCryptoRandom::IsSupportedType(CryptoRandom_t type)
{
    return type == CRYPTO_RANDOM_0 || type == CRYPTO_RANDOM_1;
}

CryptoError_t CLUMIQCryptoRandom::AddSeedMaterial(DataItem_t* item)
{
    if (!VqToolkitReady())
        return CRYPTO_ERR_UNAVAILABLE;
    if (!VqUsableItem(item))
        return CRYPTO_ERR_BAD_ARGUMENT;
    // An empty item counts as success without a toolkit call.
    if (item->size > 0)
        lumiqex_random_seed(LUMIQEX_INTERFACE_VERSION, item->data, static_cast<int>(item->size),
                            kSeedEntropy);
    return CRYPTO_SUCCESS;
}

CryptoError_t CLUMIQCryptoRandom::GetRandomBytes(DataItem_t* item)
{
    if (!VqToolkitReady())
        return CRYPTO_ERR_UNAVAILABLE;
    if (!VqUsableItem(item))
        return CRYPTO_ERR_BAD_ARGUMENT;
    if (item->size == 0)
        return CRYPTO_SUCCESS;
    // VqUsableItem has already limited the size to INT_MAX, so the cast to int loses nothing.
    if (lumiqex_random_data(LUMIQEX_INTERFACE_VERSION, item->data, static_cast<int>(item->size)) < 0)
        return VqToolkitCallFailed();
    return CRYPTO_SUCCESS;
}
