#ifndef VQ_AGENT_MESSAGES_H
#define VQ_AGENT_MESSAGES_H

/* Log message ids of handle set-up, tear-down and dispatch, and the prolog
   codes logged with set-up failures. */
enum : unsigned {
    VQ_MSG_INIT_FINISHED = 0x3004003,
    VQ_MSG_UNINIT_FINISHED = 0x3004004,
    VQ_MSG_INIT_FAILED = 0x300c001,
    VQ_MSG_THREAD_START_FAILED = 0x300c002,
    VQ_MSG_NO_CLUSTER = 0x400c001,       /* no server added, none came up, bad cluster number */
    VQ_MSG_CLUSTER_ENABLE_FAILED = 0x400c002,
    VQ_MSG_CLUSTER_INIT_FAILED = 0x400c003,
    VQ_MSG_ADD_SERVER_FAILED = 0x400c004,
    VQ_MSG_FAIL_OVER = 0x4004005,        /* a less preferred cluster became current */
    VQ_MSG_FAIL_BACK = 0x4004006,        /* a more preferred cluster became current */
    VQ_MSG_SECRET_WRITTEN = 0x400400a,
    VQ_MSG_SECRET_WRITE_FAILED = 0x400c009,
};

enum : unsigned {
    VQ_PROLOG_INIT_FAILED = 0x3000001,
    VQ_PROLOG_THREAD_START_FAILED = 0x3000002,
    VQ_PROLOG_NO_CLUSTER = 0x4000001,
    VQ_PROLOG_CLUSTER_ENABLE_FAILED = 0x4000002,
    VQ_PROLOG_CLUSTER_INIT_FAILED = 0x4000003,
    VQ_PROLOG_ADD_SERVER_FAILED = 0x4000004,
};

#endif
