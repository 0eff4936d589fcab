#ifndef VQ_EXPORT_H
#define VQ_EXPORT_H

/* The one export macro of the agent library: only what carries it is
   visible in the shared object; everything else stays hidden. */
#define VQ_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define VQ_EXTERN_C extern "C"
#else
#define VQ_EXTERN_C
#endif

/* A plain (unmangled) exported function. */
#define VQ_CAPI VQ_EXTERN_C VQ_EXPORT

#endif
