#ifndef VQI18N_EXPORT_H
#define VQI18N_EXPORT_H

/* Export macro of the portability library: only what carries it leaves
   libvqi18n.so. */
#define VQI18N_API __attribute__((visibility("default")))

#endif
