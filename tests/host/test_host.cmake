# The test host (docs/test_host.md), built from the project's libraries only, into the build's tests/
# folder, where the tests, tests/python/host_process.py and the example look for it.
file(GLOB VELRUN_TEST_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cpp)
add_executable(velrun_test_host ${VELRUN_TEST_HOST_SOURCES})
target_link_libraries(velrun_test_host PRIVATE velrun_core)
target_compile_definitions(velrun_test_host PRIVATE VELRUN_CATALOGUE_FILE="${VELRUN_CATALOGUE}")
set_target_properties(velrun_test_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
# Started by many tests: without PIE a sanitized host starts without relocating its data.
target_link_options(velrun_test_host PRIVATE -no-pie)
add_dependencies(velrun_test_host velrun_catalogue)
