#pragma once

/* The request-rate figures a cluster and a server keep alike, seen through
   references so each owner keeps its own members and its own lock. */
struct VqThroughputWindow {
    long& start;
    int& requests;
    int& throughput;
    int& maxThroughput;
    int& minThroughput;
    int& avgThroughput;
};

/* Counts one request that took duration ticks and ended at now. The first
   window opens once more than ten seconds of ticks have gone by; a window
   closes when more than interval seconds have passed, and its rate is folded
   into the figures (throughput then holds it). Returns whether a window
   closed. */
bool VqCountRequest(VqThroughputWindow window, long now, long duration, int interval);
