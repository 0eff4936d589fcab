/*
 * Polls the registered components in turn and packs their non-empty texts end to end into the
 * caller's buffer, which stays terminated after every step.
 */
#include "VqMonApiCollect.h"

#include <cstdlib>
#include <cstring>

#include "VqMonApi.h"

void VqMonApiCollectOperationalData(char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    buffer[0] = '\0';
    void** handles = nullptr;
    int count = 0;
    if (Vq_MonApi_GetRegisteredComponents(&handles, &count) == 0 || !handles)
        return;
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        char* text = nullptr;
        Vq_MonApi_GetOperationalData(handles[i], &text);
        if (!text)
            continue;
        /* strnlen stops at the NUL: the text may be shorter than size. */
        const size_t length = ::strnlen(text, size);
        // With size 10 and total 6, a 3-character text fits (9 <= 9) and a 4-character one is
        // skipped.
        if (length < size && length > 0 && total + length <= size - 1) {
            std::memcpy(buffer + total, text, length + 1);
            total += length;
        }
        Vq_MonApi_FreeBuffer(handles[i], text);
    }
    std::free(handles);
}
