#include "VqMonApiTrace.h"

#include <string>

#include "VqConApiTrace.h"
#include "VqFormatTexts.h"

void VqMonApiTrace(int id, const char* format, const char* text)
{
    if (!TR_IsEnabled(id))
        return;
    try {
        const char* texts[] = {text ? text : ""};
        TR_Log(id, VqFormatTextsToString(format, 1, texts).c_str());
    } catch (...) {
        /* a line that cannot be built is dropped */
    }
}
