# Shared helpers for the project's targets.

# Warnings for our own code.
function(qm_warnings target)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  # g++ 12 flags coroutine frames holding awaiters from anonymous namespaces, and
  # designated initializers that leave optional members out.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-subobject-linkage -Wno-missing-field-initializers)
  if(QM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# qm_area_library(<target> DIR <folder> [LINKS ...])
# A static library of every source below <folder>; an interface library while
# the folder holds no sources yet.
function(qm_area_library target)
  cmake_parse_arguments(ARG "" "DIR" "LINKS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS
    "${ARG_DIR}/*.cpp" "${ARG_DIR}/*.h" "${ARG_DIR}/*.qrc")
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  foreach(_sub IN LISTS ARG_EXCLUDE)
    list(FILTER _src EXCLUDE REGEX "^${ARG_DIR}/${_sub}/")
  endforeach()
  set(_has_cpp FALSE)
  foreach(f IN LISTS _src)
    if(f MATCHES "\\.(cpp|qrc)$")
      set(_has_cpp TRUE)
    endif()
  endforeach()
  if(_has_cpp)
    add_library(${target} STATIC ${_src})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_LINKS})
    qm_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_LINKS})
  endif()
endfunction()

# qm_test_dir(<name> DIR <folder> LINKS ...)
# One GoogleTest executable from every .cpp below <folder>, registered with CTest.
function(qm_test_dir name)
  cmake_parse_arguments(ARG "" "DIR;TIMEOUT" "LINKS;LABELS" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp" "${ARG_DIR}/*.h")
  list(LENGTH _src _n)
  if(_n EQUAL 0)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} qm_testsupport GTest::gtest GTest::gmock)
  qm_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QM_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
