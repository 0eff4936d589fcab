#ifndef VQERRLOG_EXPORT_H
#define VQERRLOG_EXPORT_H

/* Export macro of the logging library: only what carries it leaves
   libvqerrlog.so. */
#define VQERRLOG_API __attribute__((visibility("default")))

#endif
