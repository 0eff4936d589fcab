#ifndef VQ_PROTOCOL_H
#define VQ_PROTOCOL_H

/* The policy-server protocol's numbers, in one place for the library, the
   test policy server, the examples and the tests: request codes, reply
   codes, attribute ids, the packet version and the input fields of the
   request trace records. A request that needs a number not here adds it
   here, never as a literal of its own. */

/* The version every request packet is built with (not the header's
   version field, which carries the handle's header version). */
enum { VQ_PACKET_VERSION = 1280 };

/* The header version of the maximum-message-size query. */
enum { VQ_SIZE_QUERY_HEADER_VERSION = 1024 };

/* Request codes of the packet header. */
enum VqRequestCode {
    VQ_REQ_LOGIN = 1,
    VQ_REQ_LOGOUT = 2,
    VQ_REQ_IS_PROTECTED_OLD = 3, /* older forms, only named by the packet */
    VQ_REQ_AUTHORIZE_OLD = 4,
    VQ_REQ_AUDIT = 5,
    VQ_REQ_UPDATE_ATTRIBUTES = 6,
    VQ_REQ_MANAGEMENT = 7, /* also the agent-instance registration */
    VQ_REQ_TUNNEL = 8,
    VQ_REQ_IS_PROTECTED = 9,
    VQ_REQ_AUTHORIZE = 10,
    VQ_REQ_VALIDATE = 11,
    VQ_REQ_GET_CONFIG = 12,
    VQ_REQ_IS_PROTECTED_DLP = 15,
    VQ_REQ_AUTHORIZE_DLP = 16,
    VQ_REQ_VALIDATE_SERVICE_TOKEN = 17,
    VQ_REQ_VALIDATE_USER = 18,
    VQ_REQ_VERIFY_CREDENTIALS = 19,
    VQ_REQ_UPDATE_SESSION_SPEC = 20,
    VQ_REQ_POLICY_SERVER_CONFIG = 21,
    VQ_REQ_LOGIN_WITH_SESSION = 22,
    VQ_REQ_TRANSACT = 136, /* the code byte of the raw transact body */
    VQ_REQ_GET_SESSION_VARIABLES = 137,
    VQ_REQ_SET_SESSION_VARIABLES = 138,
    VQ_REQ_DEL_SESSION_VARIABLES = 139,
    VQ_REQ_MAX_MESSAGE_SIZE = 140,
    VQ_REQ_GET_TOKEN = 141, /* single-use cookies and token stores */
    VQ_REQ_SET_TOKEN = 142,
    VQ_REQ_DEL_TOKEN = 143
};

/* Reply codes of the packet header: 2 and 3 for every request, the others
   per request. */
enum VqReplyCode {
    VQ_REPLY_ACCEPT = 2,
    VQ_REPLY_REJECT = 3,
    VQ_REPLY_CODE_4 = 4, /* login family: the password must be changed */
    VQ_REPLY_CODE_5 = 5, /* authorization: the server hands its in/out texts back */
    VQ_REPLY_CODE_6 = 6  /* DLP forms: a DLP rule applies */
};

/* Attribute ids of requests and replies. */
enum VqAttributeId {
    VQ_ATTR_TOKEN_MARKER = 127, /* empty: only its presence counts */
    VQ_ATTR_TOKEN_SUBTYPE = 128,
    VQ_ATTR_STATUS = 132, /* reply to authorization: non-zero clears the status flag */
    VQ_ATTR_PASSWORD_REPLACEMENT = 133, /* reply: a new content for the password field */
    VQ_ATTR_PROFILING = 134,            /* "TRUE" or "FALSE" */
    VQ_ATTR_SERVICE_TEXT1 = 139,
    VQ_ATTR_STORE_NAME = 140,   /* store items: name, value, 32-bit number */
    VQ_ATTR_STORE_VALUE = 141,
    VQ_ATTR_STORE_NUMBER = 142,
    VQ_ATTR_CONFIG_KIND = 143,  /* configuration fetch: "host" or "agent" */
    VQ_ATTR_CONFIG_ENTRY = 144, /* request: the object name; reply: name=value */
    VQ_ATTR_MONITORING_TEXT = 145, /* management: the monitoring components' data */
    VQ_ATTR_IN_OUT_TEXT1 = 146,    /* authorization: the in/out texts */
    VQ_ATTR_IN_OUT_TEXT2 = 147,
    VQ_ATTR_MANAGEMENT_COMMAND = 148,
    VQ_ATTR_MANAGEMENT_DATA = 149,
    VQ_ATTR_TUNNEL_TEXT_A = 161, /* tunnel: the caller's three texts and payload */
    VQ_ATTR_TUNNEL_TEXT_B = 162,
    VQ_ATTR_TUNNEL_TEXT_C = 163,
    VQ_ATTR_TUNNEL_PAYLOAD = 164,
    VQ_ATTR_PRODUCT_TYPE = 170,
    VQ_ATTR_PRODUCT_VERSION = 171,
    VQ_ATTR_HEARTBEAT_HOURS = 172, /* reply: hours between reports, decimal */
    VQ_ATTR_AGENT_ID_FILE = 173,
    VQ_ATTR_PRODUCT_SUBTYPE = 174,
    VQ_ATTR_ACO_NAME = 175,
    VQ_ATTR_HCO_NAME = 176,
    VQ_ATTR_NODE_NAME = 177,
    VQ_ATTR_OS_TEXT = 179,
    VQ_ATTR_FIPS_MODE = 181,
    VQ_ATTR_ADDRESS_LIST = 182,
    VQ_ATTR_DOMAIN_ID = 150,     /* reply: realm */
    VQ_ATTR_AUTH_DIR_OID = 151,  /* single sign-on: the caller's AUTHDIROID */
    VQ_ATTR_SESSION_VALUE = 153, /* reply: session numbers */
    VQ_ATTR_AUTH_TIME = 154,
    VQ_ATTR_LAST_ACCESS_TIME = 155,
    VQ_ATTR_ATTRIBUTE_NAME = 157, /* attribute update: a session attribute asked for */
    VQ_ATTR_HOST_TIME = 159,      /* management: time(NULL) */
    VQ_ATTR_TIME_ZONE = 165,      /* management: hours west of UTC */
    VQ_ATTR_CIPHER_STRENGTH = 166,
    VQ_ATTR_AGENT_GUID = 169,
    VQ_ATTR_NEXT_AGENT_KEY = 190, /* management reply: raw 24-byte agent keys */
    VQ_ATTR_LAST_AGENT_KEY = 191,
    VQ_ATTR_CURRENT_AGENT_KEY = 192,
    VQ_ATTR_STATIC_AGENT_KEY = 193,
    VQ_ATTR_MANAGEMENT_VALUE = 199, /* the handle's management number, decimal */
    VQ_ATTR_AGENT_NAME = 200,
    VQ_ATTR_RESOURCE = 201,
    VQ_ATTR_ACTION = 202,
    VQ_ATTR_REALM_NAME = 203, /* reply: realm */
    VQ_ATTR_REALM_ID = 204,
    VQ_ATTR_SESSION_ID = 205,
    VQ_ATTR_BLOB = 206,
    VQ_ATTR_CREDENTIAL_TEXT1 = 207,
    VQ_ATTR_CLIENT_ADDRESS = 208,
    VQ_ATTR_SESSION_SPEC = 209,
    VQ_ATTR_USER_NAME = 210,
    VQ_ATTR_PASSWORD = 211,
    VQ_ATTR_CODE = 212, /* a 32-bit code: credentials, session or argument */
    VQ_ATTR_SERVER = 217,
    VQ_ATTR_USER_DN = 218,
    VQ_ATTR_REALM_FLAGS = 219, /* reply: realm flags as a decimal text */
    VQ_ATTR_REALM_TEXT = 220,  /* reply: realm */
    VQ_ATTR_EXTRA_TEXT = 221,
    VQ_ATTR_CREDENTIAL_TEXT2 = 222,
    VQ_ATTR_SERVICE_TEXT2 = 223,
    VQ_ATTR_IDLE_TIMEOUT = 225, /* reply: session numbers */
    VQ_ATTR_MAX_TIMEOUT = 226,
    VQ_ATTR_SSO_ZONE = 228,
    VQ_ATTR_SSO_TARGET_HOST = 229,
    VQ_ATTR_FORWARDED = 240, /* caller attributes a realm flag forwards */
    VQ_ATTR_POLICY_SERVER_CONFIG = 250, /* reply of the policy-server configuration */
    VQ_ATTR_POLICY_SERVER_SELECTOR = 251,
    VQ_ATTR_CALLER = 253     /* caller attributes the login always forwards */
};

/* Object kinds of the configuration fetch (attribute 143). */
#define VQ_CONFIG_KIND_HOST_TEXT "host"
#define VQ_CONFIG_KIND_AGENT_TEXT "agent"
/* Separates the values of one name in a fetched configuration attribute. */
#define VQ_CONFIG_VALUE_SEPARATOR '\x03'

/* Management command (attribute 148) of the agent-instance report. */
#define VQ_MGMT_COMMAND_INSTANCE_REPORT "4"

/* Realm flag: the login and user-validation requests forward the caller's
   VQ_ATTR_FORWARDED attributes. */
#define VQ_REALM_FLAG_FORWARD 0x20000L

/* Data fields of a request operation's input trace record. */
enum VqTraceItem {
    VQ_TI_USER_NAME = 9,
    VQ_TI_SERVICE_TEXT1 = 11,
    VQ_TI_REALM_NAME_AGAIN = 12,
    VQ_TI_AGENT_NAME = 16,
    VQ_TI_EXTRA_TEXT = 18,
    VQ_TI_DOMAIN_ID = 20,
    VQ_TI_ADDRESS = 26, /* the client address, and the context's server */
    VQ_TI_SERVICE_TEXT2 = 30,
    VQ_TI_RESOURCE = 38,
    VQ_TI_ACTION = 39,
    VQ_TI_REALM_NAME = 40
};

#endif
