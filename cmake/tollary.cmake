# Project-wide build settings and helpers.

find_program(TOLLARY_CCACHE ccache)
if(TOLLARY_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${TOLLARY_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TOLLARY_CCACHE})
endif()

# Every binary lands in bin/, plug-ins in the sub-folders the engine scans.
set(TOLLARY_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${TOLLARY_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${TOLLARY_BIN_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "$ORIGIN")

find_program(TOLLARY_LLD ld.lld)
if(TOLLARY_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Boost 1.74's asio needs <utility> before it under g++ 12 in C++20 mode.
add_compile_options(
  $<$<COMPILE_LANGUAGE:CXX>:-include$<SEMICOLON>utility>
  -Wall -Wextra)
add_compile_definitions(
  BOOST_BIND_GLOBAL_PLACEHOLDERS
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ALLOW_DEPRECATED_HEADERS)

if(TOLLARY_SANITIZE AND TOLLARY_TSAN)
  message(FATAL_ERROR "TOLLARY_SANITIZE and TOLLARY_TSAN exclude each other: AddressSanitizer and "
                      "ThreadSanitizer cannot share a build")
endif()

if(TOLLARY_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # -O1 keeps sanitized tests quick without hiding much from the debugger.
  string(REPLACE "-O0" "" CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG}")
  set(CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG} -O1")
endif()

# ThreadSanitizer, for runs by hand (CI keeps AddressSanitizer and UBSan).
if(TOLLARY_TSAN)
  # -Wno-tsan: Boost.Asio's fenced blocks warn in every file that runs a handler.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
  string(REPLACE "-O0" "" CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG}")
  set(CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG} -O1")
endif()

# Fuzzing: every library is built with coverage instrumentation and
# AddressSanitizer so that the libFuzzer targets in fuzz/ see into it.
# Undefined behaviour stops the run, so that the input is saved.
if(TOLLARY_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS
  system thread filesystem regex program_options coroutine context iostreams date_time)
find_package(PkgConfig REQUIRED)

if(TOLLARY_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# add_subdirectory for each listed directory that exists, so later work can
# add a directory without touching this list's callers.
function(tollary_add_optional_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# add_subdirectory ahead of its parent folder's turn (a shared library that
# lies among the plug-ins but sits below libraries/); the parent's
# tollary_add_all_subdirectories then passes it over.
function(tollary_add_early_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
    set_property(GLOBAL APPEND PROPERTY TOLLARY_EARLY_SUBDIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  endif()
endfunction()

# add_subdirectory for every immediate sub-folder holding a CMakeLists.txt.
function(tollary_add_all_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  get_property(early GLOBAL PROPERTY TOLLARY_EARLY_SUBDIRECTORIES)
  foreach(dir IN LISTS children)
    if(${CMAKE_CURRENT_SOURCE_DIR}/${dir} IN_LIST early)
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# tollary_add_library(NAME [SOURCES ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A shared library with its public headers in include/. Without SOURCES,
# every src/*.cpp below the calling directory is compiled.
function(tollary_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    message(STATUS "${name}: no sources yet, skipped")
    return()
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# tollary_add_test(NAME LABEL label [SOURCES ...] LIBS ...)
# One GoogleTest binary; without SOURCES every tests/*.cpp is compiled.
# Every name in LIBS must be a target defined before the call.
# Test cases are discovered when ctest runs, which keeps the build quick.
function(tollary_add_test name)
  if(NOT TOLLARY_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    return()
  endif()
  # A test never drops out unseen: every library it names must be defined
  # already (the top-level CMakeLists.txt orders the folders for that).
  foreach(lib IN LISTS ARG_LIBS)
    if(NOT TARGET ${lib})
      message(FATAL_ERROR "${name}: the library ${lib} is not defined (yet): define it in a folder added "
                          "before ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "${TOLLARY_BIN_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    TOLLARY_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOLLARY_BIN_DIR="${TOLLARY_BIN_DIR}")
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${ARG_LABEL}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# add_qpx_plugin(NAME [SOURCES ...] [LIBS ...])
# An engine plug-in: a module named NAME.qpx in bin/plugin/, loaded with dlopen.
function(add_qpx_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  endif()
  set(target ${name}_qpx)
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".qpx" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${TOLLARY_BIN_DIR}/plugin
    BUILD_RPATH "$ORIGIN/.."
    INSTALL_RPATH "$ORIGIN/..")
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
endfunction()

# Gateway modules: same shape as plug-ins, other suffix and folder.
function(tollary_add_module name suffix folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  endif()
  set(target ${name}_${folder})
  string(REPLACE "-" "_" target ${target})
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "${suffix}" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${TOLLARY_BIN_DIR}/${folder}
    BUILD_RPATH "$ORIGIN/.."
    INSTALL_RPATH "$ORIGIN/..")
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
endfunction()

# Install rules, called once at the end of the top-level CMakeLists.txt (when
# every target exists): the build's bin/ layout below the prefix, so that
# `cmake --install build/release --prefix DIR` gives DIR/bin with the
# programs, the shared libraries, the libraries loaded by file name and the
# module folders the engine and the gateway scan (plugin, gw-plugin,
# connector, parser). Every target of the tree is looked at, not only those
# made by the helpers above, so that a plain add_library(... MODULE) that
# lands in bin/ is installed too. A target's place is read from its output
# directory, so the test-only modules of bin/test-plugin, the test programs
# of tests/ and the test host's library (a testing/ folder) stay out. Run
# paths need no change: the build already uses the install run paths
# ($ORIGIN, $ORIGIN/..).
# tollary_all_targets(OUT): every target of the tree, once all of it is read.
function(tollary_all_targets out)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(targets)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(below DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${here})
    list(APPEND dirs ${below})
  endwhile()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# tollary_depend_on_engine_modules(TARGET): TARGET is built after every
# module that lands in a folder the engine and its plug-ins scan (plugin,
# gw-plugin, connector, parser), so that its run loads what a server's
# does. Call it deferred, once every target exists.
function(tollary_depend_on_engine_modules dependent)
  tollary_all_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "MODULE_LIBRARY")
      continue()
    endif()
    get_target_property(out ${target} LIBRARY_OUTPUT_DIRECTORY)
    if(out AND out MATCHES "^${TOLLARY_BIN_DIR}/(plugin|gw-plugin|connector|parser)$")
      add_dependencies(${dependent} ${target})
    endif()
  endforeach()
endfunction()

function(tollary_install_rules)
  tollary_all_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    if(source_dir MATCHES "/testing$")
      continue()
    endif()
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      get_target_property(out ${target} LIBRARY_OUTPUT_DIRECTORY)
      set(kind LIBRARY)
    elseif(type STREQUAL "EXECUTABLE")
      get_target_property(out ${target} RUNTIME_OUTPUT_DIRECTORY)
      set(kind RUNTIME)
    else()
      continue()
    endif()
    if(NOT out)
      continue()
    endif()
    file(RELATIVE_PATH folder ${TOLLARY_BIN_DIR} ${out})
    if(folder STREQUAL "")
      install(TARGETS ${target} ${kind} DESTINATION bin)
    elseif(folder MATCHES "^(plugin|gw-plugin|connector|parser)$")
      install(TARGETS ${target} ${kind} DESTINATION bin/${folder})
    endif()
  endforeach()
  # The engine lists bin/plugin even when no plug-in is built.
  install(DIRECTORY DESTINATION bin/plugin)
endfunction()
