#ifndef VQ_OPERATION_FRAME_H
#define VQ_OPERATION_FRAME_H

#include "VqTimeValue.h"
#include "VqTraceComponents.h"
#include "VqTraceRecord.h"

/* The frame every traced operation runs: a stopwatch from construction, the
   entry record "Enter function %s", an optional record of the inputs, and
   at each exit the elapsed time, the threshold message when the logger's
   threshold is passed and the exit record "Leave function %s" with the
   result (field 8) and the elapsed time (field 64, when wanted).

     int Vq_AgentApi_SetProfiling(Vq_AgentApi_Handle_s* handle, bool flag)
     {
         VQ_OPERATION_FRAME(frame, VQ_TC_SET_PROFILING, "Vq_AgentApi_SetProfiling");
         if (!handle)
             return frame.Leave(VqOperationFrame::kNoHandle);
         frame.Inputs([&](VqTracing& t) { t.SetData(18, "..."); });
         ...
         return frame.Leave(1);
     }

   A local of one call; holds no lock. */
class VqOperationFrame {
public:
    /* The result of an operation called without a handle. */
    static constexpr int kNoHandle = -3;

    VqOperationFrame(unsigned component, const char* name, const char* file, int line);
    VqOperationFrame(const VqOperationFrame&) = delete;
    VqOperationFrame& operator=(const VqOperationFrame&) = delete;

    /* The input record: fill(VqTracing&) sets one data field per input
       present; skipped while the gate is closed. */
    template <typename Fill>
    void Inputs(Fill&& fill)
    {
        VqTraceGated(m_component, m_name, m_file, m_line, fill);
    }

    /* Ends the frame with result (written at line when given) and returns
       it. name, when given, replaces the record name of the exit record and
       the threshold message. May be called more than once. */
    int Leave(int result, int line = 0, const char* name = nullptr);

    /* Starts the stopwatch anew: the next Leave times from here (a frame
       that runs one pass after another). */
    void Restart() { m_stopwatch.start(); }

    /* Whether an elapsed time passes the logger's threshold: only a
       positive threshold counts, and only when strictly exceeded. */
    static bool ThresholdPassed(int elapsedMilliseconds, int thresholdMilliseconds)
    {
        return thresholdMilliseconds > 0 && elapsedMilliseconds > thresholdMilliseconds;
    }

    /* The entry record alone, for operations that run no timing. */
    static void EntryOnly(unsigned component, const char* name, const char* file, int line);

    unsigned component() const { return m_component; }
    const char* name() const { return m_name; }

private:
    unsigned m_component;
    const char* m_name;
    const char* m_file;
    int m_line;
    CStopwatch m_stopwatch;
};

#define VQ_OPERATION_FRAME(var, component, name) VqOperationFrame var((component), (name), __FILE__, __LINE__)

#endif
