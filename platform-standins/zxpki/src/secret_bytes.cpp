/*
 * Holds at most one heap copy of key bytes. Replacing it wipes the old copy first, so a failed
 * assign leaves the object empty.
 */
#include "secret_bytes.h"

#include <cstring>
#include <new>

#include <openssl/crypto.h>

namespace zxstandin {

bool SecretBytes::assign(const unsigned char* bytes, std::size_t size, std::size_t padded)
{
    // The source must not lie in this object's own buffer, which is wiped here before the copy.
    clear();
    std::size_t total = padded > size ? padded : size;
    if (total == 0)
        return true;
    data_ = new (std::nothrow) unsigned char[total];
    if (data_ == nullptr)
        return false;
    std::memset(data_, 0, total);
    if (size > 0)
        std::memcpy(data_, bytes, size);
    size_ = total;
    return true;
}

void SecretBytes::clear()
{
    if (data_ != nullptr) {
        OPENSSL_cleanse(data_, size_);
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
}

} // namespace zxstandin
