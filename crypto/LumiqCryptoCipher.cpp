/*
 * Runs RC2 and 3DES in CBC mode and RC4 as a stream through the toolkit, with separate state for
 * encrypting and decrypting, of which one may be active at a time. The order is Init, SetKey, an
 * init call that opens a direction, updates, then a final that closes it; the public calls only
 * pick the direction for Open, Update, Final and Whole. Update and Final first ask the toolkit how
 * much output is due, so a buffer that is too small is refused before the real call is made.
 */
#include <climits>

#include "LumiqCryptoProvider.h"
#include "LumiqObjectSupport.h"

namespace {

constexpr uint32_t kBlockIvSize = 8;

// The toolkit takes the room as an int, so a larger capacity is capped at INT_MAX rather than
// turning negative.
int room(const DataItem_t* out)
{
    return out->size > INT_MAX ? INT_MAX : static_cast<int>(out->size);
}

// Output calls ask the toolkit for the size first (no buffer); out must take
// all of it before the real call.
CryptoError_t checkRoom(int count, DataItem_t* out)
{
    // Callers have already rejected a negative count, which would become a huge number in this
    // cast.
    if (out->size < static_cast<uint32_t>(count)) {
        out->size = 0;
        return CRYPTO_ERR_BUFFER_TOO_SMALL;
    }
    if (count > 0 && out->data == nullptr)
        return CRYPTO_ERR_BAD_ARGUMENT;
    return CRYPTO_SUCCESS;
}

CryptoError_t takeWritten(int written, DataItem_t* out)
{
    // out->size is left alone on failure; on success it changes from the capacity to the bytes
    // written.
    if (written < 0)
        return VqToolkitCallFailed();
    out->size = static_cast<uint32_t>(written);
    return CRYPTO_SUCCESS;
}

}  // namespace

CLUMIQCryptoCipher::~CLUMIQCryptoCipher()
{
    End(m_encrypting);
    End(m_decrypting);
}

CryptoError_t CLUMIQCryptoCipher::Init(CryptoCipher_t type, CCryptoToken* token)
{
    m_type = type;
    m_token = token;
    return IsSupportedAlgorithm(type) ? CRYPTO_SUCCESS : CRYPTO_ERR_UNSUPPORTED_TYPE;
}

bool CLUMIQCryptoCipher::IsSupportedAlgorithm(CryptoCipher_t type)
{
    return type == CRYPTO_CIPHER_RC2 || type == CRYPTO_CIPHER_RC4 || type == CRYPTO_CIPHER_3DES;
}

CryptoError_t CLUMIQCryptoCipher::SetKey(CCryptoKey* key)
{
    if (!VqToolkitReady())
        return CRYPTO_ERR_UNAVAILABLE;
    if (key == nullptr || key->m_providerKind != m_providerKind)
        return CRYPTO_ERR_BAD_ARGUMENT;
    const CLUMIQCryptoKey* toolkitKey = dynamic_cast<const CLUMIQCryptoKey*>(key);
    // The toolkit takes the algorithm from the key object: a key of another
    // algorithm would silently run that algorithm under this cipher's name.
    // (Key and cipher type codes coincide for RC2, RC4 and 3DES.)
    if (toolkitKey == nullptr || toolkitKey->m_type != m_type)
        return CRYPTO_ERR_BAD_ARGUMENT;
    // m_key is read only by Open, so a key set while a direction is active takes effect from the
    // next init call.
    m_key = toolkitKey->ToolkitKey();
    return CRYPTO_SUCCESS;
}

void CLUMIQCryptoCipher::End(Direction& d)
{
    lumiqex_crypt_release(LUMIQEX_INTERFACE_VERSION, d.ctx);
    d.ctx = nullptr;
    d.active = false;
}

CryptoError_t CLUMIQCryptoCipher::Open(Direction& d, bool encrypting, DataItem_t* iv)
{
    if (!VqToolkitReady())
        return CRYPTO_ERR_UNAVAILABLE;
    if (m_encrypting.active || m_decrypting.active)
        return CRYPTO_ERR_ACTIVE;
    if (m_key == nullptr)
        return CRYPTO_ERR_NOT_INITIALISED;

    const bool rc4 = m_type == CRYPTO_CIPHER_RC4;
    const unsigned char* ivData = nullptr;
    int ivLength = 0;
    if (rc4) {
        if (iv != nullptr)
            return CRYPTO_ERR_BAD_ARGUMENT;
        // A stream key may not run its key stream twice in one direction.
        if (d.rc4Used)
            return CRYPTO_ERR_ALREADY;
    } else {
        if (iv == nullptr || iv->data == nullptr || iv->size != kBlockIvSize)
            return CRYPTO_ERR_BAD_ARGUMENT;
        ivData = iv->data;
        ivLength = static_cast<int>(kBlockIvSize);
    }
    const int mode = rc4 ? LUMIQEX_MODE_RC4 : LUMIQEX_MODE_CBC;

    // End also nulls the context, so a null ctx after the init call means that none was made.
    End(d);
    const int rc = encrypting
        ? lumiqex_encrypt_init(LUMIQEX_INTERFACE_VERSION, m_key, mode, ivData, ivLength, &d.ctx)
        : lumiqex_decrypt_init(LUMIQEX_INTERFACE_VERSION, m_key, mode, ivData, ivLength, &d.ctx);
    if (rc < 0 || d.ctx == nullptr) {
        End(d);
        return VqToolkitCallFailed();
    }
    d.active = true;
    // The mark survives End, so a second RC4 run in this direction is refused, while the other
    // direction has its own mark.
    if (rc4)
        d.rc4Used = true;
    return CRYPTO_SUCCESS;
}

CryptoError_t CLUMIQCryptoCipher::Update(Direction& d, DataItem_t* in, DataItem_t* out)
{
    if (!VqToolkitReady())
        return CRYPTO_ERR_UNAVAILABLE;
    if (!d.active)
        return CRYPTO_ERR_NOT_INITIALISED;
    if (!VqUsableItem(in) || out == nullptr)
        return CRYPTO_ERR_BAD_ARGUMENT;
    const int length = static_cast<int>(in->size);
    const int count =
        lumiqex_crypt_update(LUMIQEX_INTERFACE_VERSION, d.ctx, in->data, length, nullptr, 0);
    if (count < 0)
        return VqToolkitCallFailed();
    // A refusal leaves the direction active and skips the real call, so the caller can repeat it
    // with a larger buffer. After a too-small refusal out->size is 0 and must be set again.
    if (CryptoError_t refused = checkRoom(count, out))
        return refused;
    if (length == 0) {
        out->size = 0;
        return CRYPTO_SUCCESS;
    }
    return takeWritten(lumiqex_crypt_update(LUMIQEX_INTERFACE_VERSION, d.ctx, in->data, length,
                                            out->data, room(out)),
                       out);
}

CryptoError_t CLUMIQCryptoCipher::Final(Direction& d, DataItem_t* out)
{
    if (!VqToolkitReady())
        return CRYPTO_ERR_UNAVAILABLE;
    if (!d.active)
        return CRYPTO_ERR_NOT_INITIALISED;
    if (out == nullptr)
        return CRYPTO_ERR_BAD_ARGUMENT;
    const int count = lumiqex_crypt_final(LUMIQEX_INTERFACE_VERSION, d.ctx, nullptr, 0, nullptr, 0);
    if (count < 0) {
        // A failed size query closes the direction, unlike a refused buffer below, which keeps it
        // open for another Final.
        End(d);
        return VqToolkitCallFailed();
    }
    if (CryptoError_t refused = checkRoom(count, out))
        return refused;
    const int written =
        lumiqex_crypt_final(LUMIQEX_INTERFACE_VERSION, d.ctx, nullptr, 0, out->data, room(out));
    // The context is released whether or not the call succeeded, so Final cannot be repeated after
    // this point.
    End(d);
    return takeWritten(written, out);
}

// Update and final into one output. A one-shot call that fails ends the
// operation, so the object can start another.
CryptoError_t CLUMIQCryptoCipher::Whole(Direction& d, DataItem_t* in, DataItem_t* out)
{
    if (out == nullptr)
        return CRYPTO_ERR_BAD_ARGUMENT;
    // head starts as the whole output, and Update shrinks its size to what it wrote. With 24 bytes
    // of room and 16 written, Final gets the 8 bytes at offset 16, and the sizes add up to 24 if
    // it fills them.
    DataItem_t head = {out->data, out->size};
    CryptoError_t rc = Update(d, in, &head);
    DataItem_t tail = {nullptr, 0};
    if (rc == CRYPTO_SUCCESS) {
        tail.data = out->data != nullptr ? out->data + head.size : nullptr;
        tail.size = out->size - head.size;
        rc = Final(d, &tail);
    }
    if (rc != CRYPTO_SUCCESS) {
        // Not-initialised means that nothing is open, and with the toolkit unavailable the context
        // is left as it is.
        if (rc != CRYPTO_ERR_NOT_INITIALISED && rc != CRYPTO_ERR_UNAVAILABLE)
            End(d);
        out->size = 0;
        return rc;
    }
    out->size = head.size + tail.size;
    return CRYPTO_SUCCESS;
}

CryptoError_t CLUMIQCryptoCipher::EncryptInit(DataItem_t* iv)
{
    return Open(m_encrypting, true, iv);
}

CryptoError_t CLUMIQCryptoCipher::EncryptUpdate(DataItem_t* in, DataItem_t* out)
{
    return Update(m_encrypting, in, out);
}

CryptoError_t CLUMIQCryptoCipher::EncryptFinal(DataItem_t* out)
{
    return Final(m_encrypting, out);
}

CryptoError_t CLUMIQCryptoCipher::Encrypt(DataItem_t* in, DataItem_t* out)
{
    return Whole(m_encrypting, in, out);
}

CryptoError_t CLUMIQCryptoCipher::DecryptInit(DataItem_t* iv)
{
    return Open(m_decrypting, false, iv);
}

CryptoError_t CLUMIQCryptoCipher::DecryptUpdate(DataItem_t* in, DataItem_t* out)
{
    return Update(m_decrypting, in, out);
}

CryptoError_t CLUMIQCryptoCipher::DecryptFinal(DataItem_t* out)
{
    return Final(m_decrypting, out);
}

CryptoError_t CLUMIQCryptoCipher::Decrypt(DataItem_t* in, DataItem_t* out)
{
    return Whole(m_decrypting, in, out);
}
