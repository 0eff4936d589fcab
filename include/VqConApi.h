#ifndef VQ_CON_API_H
#define VQ_CON_API_H

/* The connection API between local services. Only its start and release
   exist so far: no channel can be opened yet, so a start reports failure
   and an agent handle works without the API. */

#include "vq_export.h"

/* The two trace callbacks handed to the API: information lines, and error
   and warning lines. Either may be null. */
typedef struct TR_Init_s {
    void (*info)(const char* text);
    void (*error)(const char* text);
} TR_Init_s;

typedef struct Vq_ConApi_Init_s {
    int version; /* at least 0x100 */
    TR_Init_s trace;
} Vq_ConApi_Init_s;

typedef struct Vq_ConApi_Info_s {
    unsigned int apiVersion;
    unsigned int spiVersion;
} Vq_ConApi_Info_s;

/* Start codes. */
enum {
    VQ_CONAPI_OK = 0,
    VQ_CONAPI_NO_PROVIDER = -4,   /* no channel provider can be set up */
    VQ_CONAPI_NULL_RECORD = -10,
    VQ_CONAPI_BAD_VERSION = -11,
};

/* Starts the API: true with *error 0. While channels cannot be carried it
   refuses every start: false with *error -10 (null record), -11 (version
   below 0x100) or -4. */
VQ_EXPORT bool Vq_ConApi_Init(const Vq_ConApi_Init_s* init, Vq_ConApi_Info_s* info, int* error);
/* Gives back one successful start. */
VQ_EXPORT void Vq_ConApi_Release();

#endif
