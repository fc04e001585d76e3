# One executable per fuzz/NAME_fuzzer.cpp, linked with VELRUN_FUZZ_LIBRARY (sources compiled with
# -fsanitize=fuzzer-no-link,address,undefined), into VELRUN_FUZZ_OUTPUT_DIRECTORY when it is set.
file(GLOB VELRUN_FUZZ_HARNESSES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzzer.cpp)
foreach(source ${VELRUN_FUZZ_HARNESSES})
  get_filename_component(harness ${source} NAME_WE)
  add_executable(${harness} ${source})
  target_include_directories(${harness} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src ${CMAKE_CURRENT_LIST_DIR}/../tests)
  target_link_libraries(${harness} PRIVATE ${VELRUN_FUZZ_LIBRARY})
  # libFuzzer's program takes the static ASan runtime (the shared one must come first in the list
  # of libraries, which a libFuzzer program does not keep).
  target_link_options(${harness} PRIVATE -fsanitize=fuzzer -static-libsan)
  target_compile_definitions(${harness} PRIVATE VELRUN_CATALOGUE_FILE="${VELRUN_CATALOGUE}")
  if(VELRUN_FUZZ_OUTPUT_DIRECTORY)
    set_target_properties(${harness} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELRUN_FUZZ_OUTPUT_DIRECTORY})
  endif()
endforeach()
