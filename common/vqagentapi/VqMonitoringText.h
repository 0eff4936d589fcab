#ifndef VQ_MONITORING_TEXT_H
#define VQ_MONITORING_TEXT_H

#include <cstddef>

/* Room for the monitoring text: 4,095 characters and a NUL. */
constexpr std::size_t kMonitoringTextSize = 4096;

/* Fills text with the operational data of the registered monitoring
   components, in registration order. A text that would not fit whole, or
   has no NUL within 4,096 bytes, is skipped; every text is released. The
   registry's failures only leave the text shorter or empty. */
void VqGatherMonitoringText(char (&text)[kMonitoringTextSize]);

#endif
