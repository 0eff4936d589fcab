// Opens the stand-in toolkit from the toolkit home in ZXPKIHOME and fills a
// dispatch table from it, so tests call the toolkit exactly as the loader's
// forwarders do: through the slot numbers.
#ifndef TESTS_ZXPKI_STANDIN_STANDIN_TABLE_H
#define TESTS_ZXPKI_STANDIN_STANDIN_TABLE_H

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumiqex_ops.h"
#include "lumiqex_slots.h"
#include "zxpki_standin.h"

namespace standin_test {

constexpr int V = LUMIQEX_INTERFACE_VERSION;

inline std::string library_path() {
    const char* home = std::getenv("ZXPKIHOME");
    return std::string(home ? home : "") + "/ZXPKI5/Linux/amd64/64/lib/libzxpki.so";
}

// The table of one opened toolkit, process-wide like the loader's.
struct Toolkit {
    void* handle = nullptr;
    zxpki_slot_fn table[LUMIQEX_TABLE_SLOTS] = {};

    static Toolkit& get() {
        static Toolkit toolkit;
        return toolkit;
    }

    // Opens the library and fills the table; a failure is reported by the
    // caller's assertion on the result.
    bool open() {
        if (handle != nullptr)
            return true;
        handle = dlopen(library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return false;
        auto fill = reinterpret_cast<zxpki_get_interface_fn>(dlsym(handle, "zxpki_lib_get_interface"));
        return fill != nullptr && fill(LUMIQEX_INTERFACE_VERSION, table) == 0;
    }

    template <typename F>
    F symbol(const char* name) {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
};

// The toolkit function behind an entry point, typed as that entry point.
#define ZX(name) (reinterpret_cast<decltype(&lumiqex_##name)>(standin_test::Toolkit::get().table[LUMIQEX_SLOT_##name]))

using Bytes = std::vector<unsigned char>;

inline Bytes hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

inline Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline std::string to_hex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string to_hex(const Bytes& bytes) { return to_hex(bytes.data(), bytes.size()); }

// Opens the toolkit and initialises it for each test (each test runs in its
// own process).
class StandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Toolkit::get().open()) << library_path() << ": " << dlerror();
        ASSERT_EQ(0, ZX(lib_init_2)(V, LUMIQEX_LIB_NORMAL, nullptr));
        ASSERT_EQ(0, ZX(create_keygen)(V, &keygen_));
    }
    void TearDown() override {
        if (Toolkit::get().table[LUMIQEX_SLOT_lib_term] == nullptr)
            return;
        ZX(keygen_release)(V, keygen_);
        EXPECT_EQ(0, ZX(lib_term)(V));
    }

    lumiqex_keygen* keygen_ = nullptr;
};

}  // namespace standin_test

#endif
