/*
 * Joins the operational data of the registered monitoring components into one NUL-terminated text
 * in the caller's buffer.
 */
#include "VqMonitoringText.h"

#include <cstdlib>
#include <cstring>

#include "VqMonApi.h"

void VqGatherMonitoringText(char (&text)[kMonitoringTextSize])
{
    text[0] = 0;
    void** handles = nullptr;
    int count = 0;
    if (Vq_MonApi_GetRegisteredComponents(&handles, &count) == 0 || handles == nullptr)
        return;
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        char* data = nullptr;
        (void)Vq_MonApi_GetOperationalData(handles[i], &data);
        if (data == nullptr)
            continue;
        const std::size_t length = strnlen(data, kMonitoringTextSize);
        // With 4,000 characters gathered, a text of 95 still fits and one of 96 is skipped; a
        // shorter one after it can still be added.
        if (length < kMonitoringTextSize && length > 0 &&
            total + length <= kMonitoringTextSize - 1) {
            // The copied NUL keeps the text terminated after each append; the next append
            // overwrites it.
            std::memcpy(text + total, data, length + 1);
            total += length;
        }
        Vq_MonApi_FreeBuffer(handles[i], data);
    }
    free(handles);
}
