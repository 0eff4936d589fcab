// Owned key bytes, wiped when replaced or destroyed.
#ifndef ZXPKI_STANDIN_SECRET_BYTES_H
#define ZXPKI_STANDIN_SECRET_BYTES_H

#include <cstddef>

namespace zxstandin {

class SecretBytes {
public:
    SecretBytes() = default;
    ~SecretBytes() { clear(); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    // Copies size bytes and pads with zeros to padded (when larger): false
    // when out of memory.
    bool assign(const unsigned char* bytes, std::size_t size, std::size_t padded = 0);
    void clear();

    const unsigned char* data() const { return data_; }
    unsigned char* data() { return data_; }
    std::size_t size() const { return size_; }

private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace zxstandin

#endif
