# The agent value: the built-in 24-byte key, mixed with the host-unique
# bytes, under which stored "{RC2}" and "{AES}" secrets are written. Stored
# secrets are readable only under the value they were written with, so the
# default must never change; an installation that needs its own value sets
# it here for every agent that shares those secrets.
set(VQ_AGENT_VALUE_HEX "53bf8ee7341befe7b9480cf8fda515fbde460549867f173f"
    CACHE STRING "The built-in agent value: 24 bytes as 48 hexadecimal digits")
if(NOT VQ_AGENT_VALUE_HEX MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "VQ_AGENT_VALUE_HEX must be 48 hexadecimal digits")
endif()
string(LENGTH "${VQ_AGENT_VALUE_HEX}" vq_agent_value_digits)
if(NOT vq_agent_value_digits EQUAL 48)
  message(FATAL_ERROR "VQ_AGENT_VALUE_HEX must be 48 hexadecimal digits")
endif()
# Only the one source that reads it sees the value.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/VqAgentValue.cpp
  APPEND PROPERTY COMPILE_DEFINITIONS "VQ_AGENT_VALUE_HEX=\"${VQ_AGENT_VALUE_HEX}\"")
