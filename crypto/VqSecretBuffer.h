#ifndef VQ_SECRET_BUFFER_H
#define VQ_SECRET_BUFFER_H

#include <cstddef>
#include <new>

#include "VqSecureZero.h"

/* A zero-filled heap buffer for keys, plaintexts and their intermediates,
   wiped before it is released. Allocation never throws: check ok(). */
class VqSecretBuffer {
public:
    explicit VqSecretBuffer(std::size_t size)
        : m_data(size > 0 ? new (std::nothrow) unsigned char[size]() : nullptr),
          m_size(m_data != nullptr ? size : 0)
    {
    }
    ~VqSecretBuffer()
    {
        VqSecureZero(m_data, m_size);
        delete[] m_data;
    }
    VqSecretBuffer(const VqSecretBuffer&) = delete;
    VqSecretBuffer& operator=(const VqSecretBuffer&) = delete;

    bool ok() const { return m_data != nullptr; }
    unsigned char* data() { return m_data; }
    char* text() { return reinterpret_cast<char*>(m_data); }
    int size() const { return static_cast<int>(m_size); }

private:
    unsigned char* m_data;
    std::size_t m_size;
};

#endif
