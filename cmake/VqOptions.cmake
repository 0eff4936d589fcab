option(VQ_BUILD_TESTS "Build the test suite" ON)
option(VQ_BUILD_BENCHMARKS "Build the benchmarks" ON)
option(VQ_WERROR "Treat compiler warnings as errors" OFF)
set(VQ_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")

add_compile_options(-Wall -Wextra)
if(VQ_WERROR)
  add_compile_options(-Werror)
endif()

if(VQ_SANITIZE)
  add_compile_options(-fsanitize=${VQ_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VQ_SANITIZE})
endif()
