#ifndef VQ_LUMIQ_PREP_H
#define VQ_LUMIQ_PREP_H

#include "vq_export.h"

/* The one-time, lazy initialisation of the PKI toolkit that every
   toolkit-backed crypto operation runs first. */

/* Toolkit initialisation states. */
#define VQ_LUMIQ_NOT_INITED 0
#define VQ_LUMIQ_INITED 1
#define VQ_LUMIQ_INIT_FAILED 2

/* Vq_LumiqPrep results. */
#define VQ_LUMIQ_READY 0
#define VQ_LUMIQ_FAILED_BEFORE (-1)
#define VQ_LUMIQ_MODE_UNSET (-2)
#define VQ_LUMIQ_INIT_FAILED_NOW (-3)
#define VQ_LUMIQ_EXCEPTION (-17)

/* What the toolkit-backed operations report when Vq_LumiqPrep fails. */
#define VQ_CRYPTO_TOOLKIT_UNAVAILABLE (-66)

/* 0 the toolkit is ready; -1 an earlier initialisation failed; -2 the
   FIPS mode is still unset (nothing done, the next call tries again);
   -3 this initialisation failed; -17 an exception escaped. */
VQ_CAPI int Vq_LumiqPrep(void);

/* Sets the state to initialised (flag non-zero) or failed (flag 0) and
   returns the previous state. */
VQ_CAPI int Vq_ForceLumiqPrepFlag(int flag);

#endif
