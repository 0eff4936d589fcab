#ifndef VQ_TRACE_COMPONENTS_H
#define VQ_TRACE_COMPONENTS_H

/* The trace component numbers under which the library writes its records:
   0x03NN0000 for agent API operations, 0x04NN0000 for dispatch, transport
   and background work. */
enum VqTraceComponent : unsigned {
    VQ_TC_INIT = 0x03010000,               /* set-up and configuration work */
    VQ_TC_UNINIT = 0x03020000,
    VQ_TC_IS_PROTECTED = 0x03030000,
    VQ_TC_LOGIN = 0x03040000,              /* login family and session work */
    VQ_TC_CHANGE_PASSWORD = 0x03050000,
    VQ_TC_VALIDATE = 0x03060000,
    VQ_TC_LOGOUT = 0x03070000,
    VQ_TC_AUTHORIZE = 0x03080000,
    VQ_TC_AUDIT = 0x03090000,
    VQ_TC_FREE_ATTRIBUTES = 0x030a0000,
    VQ_TC_UPDATE_ATTRIBUTES = 0x030b0000,
    VQ_TC_GET_SESSION_VARIABLES = 0x030c0000,
    VQ_TC_SET_SESSION_VARIABLES = 0x030d0000,
    VQ_TC_DEL_SESSION_VARIABLES = 0x030e0000,
    VQ_TC_TUNNEL = 0x030f0000,
    VQ_TC_GET_CONFIG = 0x03100000,
    VQ_TC_MANAGEMENT = 0x03110000,         /* management and agent instance */
    VQ_TC_GET_SINGLE_USE_COOKIE = 0x03120000,
    VQ_TC_SET_SINGLE_USE_COOKIE = 0x03130000,
    VQ_TC_DEL_SINGLE_USE_COOKIE = 0x03140000,
    VQ_TC_GET_TOKEN = 0x03150000,          /* advanced-authentication and SA request tokens */
    VQ_TC_SET_TOKEN = 0x03160000,          /* advanced-authentication and SA response tokens */
    VQ_TC_DEL_TOKEN = 0x03170000,
    VQ_TC_SET_PROFILING = 0x03180000,
    VQ_TC_POLICY_SERVER_CONFIG = 0x03190000,
    VQ_TC_DISPATCH = 0x04010000,           /* ProcessRequest, connection status, cluster update */
    VQ_TC_CLUSTER = 0x04020000,            /* clusters and the host configuration file manager */
    VQ_TC_SERVER = 0x04030000,             /* server handles, connections, shared-secret look-up */
    VQ_TC_THREADS = 0x04050000,            /* connection-service and DNS-refresh threads */
    VQ_TC_STATISTICS = 0x04060000,
};

/* Data fields of the frame's exit record. */
enum VqTraceFrameField : int {
    VQ_TF_RESULT = 8,
    VQ_TF_ELAPSED = 64,
};

#endif
