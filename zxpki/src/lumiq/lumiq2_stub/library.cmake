# The lumiqex_ forwarders are generated from the one list of entry points:
# gen_lumiqex.py writes them as x86-64 tail jumps, and checks that the
# committed slot header still matches the list.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(LUMIQEX_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(LUMIQEX_ENTRY_LIST ${LUMIQEX_SOURCE_DIR}/lumiqex_entry_points.txt)
set(LUMIQEX_GENERATOR ${LUMIQEX_SOURCE_DIR}/gen_lumiqex.py)
set(LUMIQEX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated/lumiqex)
# Every entry point with its slot and empty-slot result, for the tests.
set(LUMIQEX_ENTRY_TABLE ${LUMIQEX_GENERATED_DIR}/lumiqex_entry_table.inc)
set(lumiqex_forwarders ${LUMIQEX_GENERATED_DIR}/lumiqex_forwarders.S)

add_custom_command(
  OUTPUT ${lumiqex_forwarders} ${LUMIQEX_ENTRY_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMIQEX_GENERATED_DIR}
  COMMAND Python3::Interpreter ${LUMIQEX_GENERATOR} ${LUMIQEX_ENTRY_LIST}
          --check ${LUMIQEX_SOURCE_DIR}/lumiqex_slots.h
          --asm ${lumiqex_forwarders} --table ${LUMIQEX_ENTRY_TABLE}
  DEPENDS ${LUMIQEX_GENERATOR} ${LUMIQEX_ENTRY_LIST} ${LUMIQEX_SOURCE_DIR}/lumiqex_slots.h
  COMMENT "Generating the lumiqex_ forwarders"
  VERBATIM)
add_custom_target(lumiqex_generated DEPENDS ${lumiqex_forwarders} ${LUMIQEX_ENTRY_TABLE})

target_sources(vqagentapi_objects PRIVATE ${lumiqex_forwarders})
