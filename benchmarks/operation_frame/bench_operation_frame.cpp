#include <benchmark/benchmark.h>

#include "VqOperationFrame.h"
#include "VqTliLog.h"
#include "vqerrlog_testing.h"

/* With tracing off a frame costs two clock reads, one split and the
   threshold comparison: no record is composed. */
static void BM_FrameTracingOff(benchmark::State& state)
{
    vqerrlog_testing::Reset();
    for (auto _ : state) {
        VQ_OPERATION_FRAME(frame, VQ_TC_SET_PROFILING, "Vq_AgentApi_SetProfiling");
        frame.Inputs([](VqTracing& record) { record.SetData(18, "TRUE"); });
        benchmark::DoNotOptimize(frame.Leave(1));
    }
}
BENCHMARK(BM_FrameTracingOff);

/* The same with every record composed and captured. */
static void BM_FrameTracingOn(benchmark::State& state)
{
    vqerrlog_testing::Reset();
    vqerrlog_testing::EnableAllComponents(true);
    vqerrlog_testing::SetFieldTraced(64, true);
    for (auto _ : state) {
        VQ_OPERATION_FRAME(frame, VQ_TC_SET_PROFILING, "Vq_AgentApi_SetProfiling");
        benchmark::DoNotOptimize(frame.Leave(1));
        vqerrlog_testing::ClearCaptured();
    }
}
BENCHMARK(BM_FrameTracingOn);

/* A transport trace line when VQ_TLI_LOG_FILE is unset: a flag test. */
static void BM_TliLineWhenOff(benchmark::State& state)
{
    for (auto _ : state)
        VQ_TLI_LOG("Request size too large: %ld", "40000");
}
BENCHMARK(BM_TliLineWhenOff);
