# The sources of velrun_core: every C++ file under src/ but the Python bindings. The fuzz build
# (fuzz/CMakeLists.txt) compiles the same list, so that no source can be missed there.
file(GLOB_RECURSE VELRUN_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(FILTER VELRUN_CORE_SOURCES EXCLUDE REGEX "/src/pybind/")
