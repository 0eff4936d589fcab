# The library's sources are every .cpp (and .S) under its subsystem folders.
# A folder that needs more (generated sources, definitions) keeps a
# library.cmake of its own, included below with VQ_LIB_OBJECTS defined.
set(VQ_LIB_DIRS
  ${PROJECT_SOURCE_DIR}/common/vqagentapi
  ${PROJECT_SOURCE_DIR}/common/vqagenttli
  ${PROJECT_SOURCE_DIR}/crypto
  ${PROJECT_SOURCE_DIR}/zxpki/src/lumiq/lumiq2_stub
  ${PROJECT_SOURCE_DIR}/conapi)

set(VQ_LIB_SOURCES)
foreach(dir IN LISTS VQ_LIB_DIRS)
  file(GLOB_RECURSE dir_sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c ${dir}/*.S)
  list(APPEND VQ_LIB_SOURCES ${dir_sources})
endforeach()

add_library(vqagentapi_objects OBJECT ${VQ_LIB_SOURCES})
target_include_directories(vqagentapi_objects PUBLIC
  ${PROJECT_SOURCE_DIR}/include
  ${VQ_LIB_DIRS}
  ${PROJECT_SOURCE_DIR})
target_compile_definitions(vqagentapi_objects PUBLIC VQ_BUILDING_LIBRARY=1)
target_link_libraries(vqagentapi_objects PUBLIC vqerrlog vqi18n Threads::Threads ${CMAKE_DL_LIBS})

foreach(dir IN LISTS VQ_LIB_DIRS)
  if(EXISTS ${dir}/library.cmake)
    include(${dir}/library.cmake)
  endif()
endforeach()

# The shipped shared object.
add_library(vqagentapi SHARED $<TARGET_OBJECTS:vqagentapi_objects>)
target_link_libraries(vqagentapi PUBLIC vqagentapi_objects)
target_link_options(vqagentapi PRIVATE -Wl,--no-undefined
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/vqagentapi.map)
set_property(TARGET vqagentapi APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/vqagentapi.map)
set_target_properties(vqagentapi PROPERTIES OUTPUT_NAME vqagentapi)

# The same objects as a static archive, so tests can reach the library's
# hidden internals; tests that must see the shared object link vqagentapi.
add_library(vqagentapi_internal STATIC $<TARGET_OBJECTS:vqagentapi_objects>)
target_link_libraries(vqagentapi_internal PUBLIC vqagentapi_objects)
