#ifndef VQ_LOG_MESSAGE_H
#define VQ_LOG_MESSAGE_H

#include <initializer_list>

#include "VqErrLog.h"

/* Mirrors a logged message as the trace record "LogMessage:%s:%s"
   (severity, text) when the logger's trace-log gate is open. */
void VqMirrorLogMessage(CVqErrLogMessage& message, const char* file, int line);

/* Fills a message: prolog (source, line, code), the arguments in order (at
   most 15 are kept) and the text of id. */
void VqFillLogMessage(CVqErrLogMessage& message, const char* source, int line, unsigned code,
                      unsigned id, std::initializer_list<const char*> arguments);

/* Logs one message by id and mirrors it. */
void VqLogMessage(const char* source, int line, unsigned code, unsigned id,
                  std::initializer_list<const char*> arguments = {});

/* Adds a message by id to a collector, for VqLogCollected. */
void VqCollectMessage(CVqError& errors, const char* source, int line, unsigned code, unsigned id,
                      std::initializer_list<const char*> arguments = {});

/* Logs every collected message and mirrors each. */
void VqLogCollected(CVqError& errors, const char* file, int line);

/* The operation frame's message 0x1004002: the elapsed time of the
   operation name passed the logger's threshold. */
void VqLogThresholdExceeded(const char* name, int elapsedMilliseconds, int thresholdMilliseconds,
                            const char* file, int line);

enum : unsigned { VQ_MSG_EXECUTION_TIME_EXCEEDED = 0x1004002 };

#endif
