# Build helpers shared by every folder.
#
# karvex_add_library(NAME [DEPS ...])
#   A folder's library from every .cpp/.c below the folder, tests/, fuzz/, testsupport/ and
#   subfolders with a CMakeLists.txt of their own (such as api/) excepted; headers only give
#   an INTERFACE library. Sources in testsupport/ (the fakes of the folder's hardware and peer
#   interfaces) become NAME_testsupport, used by the tests and by the stand-ins in sim/.
#
# karvex_add_tests(LIB [DEPS ...] [TIMEOUT seconds] [UNIT_ROOT TestName ...])
#   One test program per tests/*Test.cpp (also of a part's folder: PART/tests/), each one ctest entry;
#   the other sources of those tests/ folders (the folder's test helpers) are compiled once, into
#   LIB_testhelpers, which every test program of the folder links. The tests named after
#   UNIT_ROOT run each in a fresh unit root (karvex-unitroot of sim/unitroot): "/orv/...",
#   "/media/..." and "/tmp" are a throw-away tree of their own, the host's /usr and the
#   source and build trees are there read-only. Started by hand outside a unit root, such a
#   program ends at once with an error and touches nothing.
#
# karvex_add_fuzz_target(NAME SOURCE <file> [DEPS ...])
#   The libFuzzer entry point in SOURCE is linked with the replay driver into NAME_replay,
#   which ctest runs over tests/corpus/NAME/ plus seeded random inputs; with KARVEX_FUZZ
#   and clang, NAME_fuzz is the real libFuzzer binary (every library of that build carries
#   coverage instrumentation, -fsanitize=fuzzer-no-link); tools/fuzz.sh runs them.
#
# karvex_failpoints(TARGET ...)
#   With KARVEX_FAILPOINTS, the kill points of the targets' sources are compiled in
#   (foundation/FailPoints.h); otherwise their macros stay empty.
#
# karvex_add_version_sections(TARGET)
#   Gives a program the ELF sections ".orvversion" and ".orvjversion" holding the project
#   version, from which the service reads its own version. karvex_version_all_programs()
#   gives them to every executable named "karvex-..." of the build.

function(karvex_add_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    # Paths below the folder: the folders above the checkout (a clone in ~/tests/) never count.
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    list(FILTER sources EXCLUDE REGEX "(^|/)(tests|fuzz|testsupport)/")
    # A subfolder with a CMakeLists.txt of its own (an api/ library) builds apart.
    file(GLOB_RECURSE nested CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
        ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(list_file IN LISTS nested)
        get_filename_component(nested_dir ${list_file} DIRECTORY)
        set(kept)
        foreach(source IN LISTS sources)
            string(FIND "${source}" "${nested_dir}/" at)
            if(NOT at EQUAL 0)
                list(APPEND kept ${source})
            endif()
        endforeach()
        set(sources ${kept})
    endforeach()
    list(TRANSFORM sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    if(sources)
        add_library(${name} STATIC ${sources})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    else()
        # Headers only, or a folder whose code has not arrived yet.
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
    file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testsupport/*.cpp)
    if(support)
        add_library(${name}_testsupport STATIC ${support})
        target_link_libraries(${name}_testsupport PUBLIC ${name})
    endif()
endfunction()

# The test programs' precompiled GoogleTest and GoogleMock, made once by a program of their own with
# the test programs' flags: parsing them was a third of a test program's compile.
function(karvex_test_precompiled_headers)
    if(NOT KARVEX_TESTS OR KARVEX_FUZZ OR TARGET karvex_test_pch)
        return()
    endif()
    set(source ${PROJECT_BINARY_DIR}/generated/KarvexTestPch.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
    add_executable(karvex_test_pch EXCLUDE_FROM_ALL ${source})
    target_link_libraries(karvex_test_pch PRIVATE GTest::gmock GTest::gtest)
    target_compile_options(karvex_test_pch PRIVATE ${KARVEX_TEST_OPTIMIZATION})
    target_precompile_headers(karvex_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

function(karvex_add_tests lib)
    cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;UNIT_ROOT" ${ARGN})
    if(NOT KARVEX_TESTS)
        return()
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    # The folder's tests/ and those of its parts (a subfolder without a CMakeLists.txt of its own,
    # whose sources are the folder's library): every helper source is linked into every program.
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*Test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/*/tests/*Test.cpp)
    file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/*/tests/*.cpp)
    foreach(source IN LISTS tests helpers)
        get_filename_component(part ${source} DIRECTORY)
        get_filename_component(part ${part} DIRECTORY)
        if(NOT part STREQUAL CMAKE_CURRENT_SOURCE_DIR AND EXISTS ${part}/CMakeLists.txt)
            list(REMOVE_ITEM tests ${source})
            list(REMOVE_ITEM helpers ${source})
        endif()
    endforeach()
    list(FILTER helpers EXCLUDE REGEX "Test\\.cpp$")
    set(links ${lib} ${ARG_DEPS} GTest::gmock GTest::gtest_main)
    if(TARGET ${lib}_testsupport)
        list(APPEND links ${lib}_testsupport)
    endif()
    if(helpers)
        # Static: a program takes only the helpers it calls, as it took them when each program
        # compiled them all, at a fraction of the compiles.
        add_library(${lib}_testhelpers STATIC ${helpers})
        target_link_libraries(${lib}_testhelpers PUBLIC ${links})
        target_compile_options(${lib}_testhelpers PRIVATE ${KARVEX_TEST_OPTIMIZATION})
        set(links ${lib}_testhelpers ${links})
    endif()
    foreach(test IN LISTS tests)
        get_filename_component(testname ${test} NAME_WE)
        add_executable(${testname} ${test})
        target_link_libraries(${testname} PRIVATE ${links})
        target_compile_options(${testname} PRIVATE ${KARVEX_TEST_OPTIMIZATION})
        if(TARGET karvex_test_pch)
            target_precompile_headers(${testname} REUSE_FROM karvex_test_pch)
        endif()
        if(helpers)
            set_target_properties(${testname} PROPERTIES KARVEX_TEST_HELPERS ${lib}_testhelpers)
        endif()
        if(testname IN_LIST ARG_UNIT_ROOT)
            # Refuses to start outside a unit root, where "/orv" and "/tmp" are the host's.
            target_link_libraries(${testname} PRIVATE karvex_unitroot_guard)
            set(command $<TARGET_FILE:karvex-unitroot> --fresh
                --ro ${PROJECT_SOURCE_DIR} --ro ${PROJECT_BINARY_DIR} --chdir ${CMAKE_CURRENT_BINARY_DIR}
                -- $<TARGET_FILE:${testname}>)
        else()
            set(command ${testname})
        endif()
        add_test(NAME ${testname} COMMAND ${command})
        # ctest keeps no command to read back; karvex_shard_tests needs it.
        set_property(GLOBAL PROPERTY KARVEX_TEST_COMMAND_${testname} "${command}")
        set_tests_properties(${testname} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
            ENVIRONMENT "KARVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR};KARVEX_BINARY_DIR=${PROJECT_BINARY_DIR}")
    endforeach()
endfunction()

# Splits a test program of karvex_add_tests into ctest entries of a few cases each (gtest's
# own sharding), so that its long cases run side by side and each entry has the time-out for
# itself. Every case runs in exactly one shard whatever the count. The entries are the
# program's own name (shard 0) and <test>/1 on; all their names come back in <test>_ENTRIES.
#   karvex_shard_tests(<test> <shards>)
function(karvex_shard_tests test shards)
    if(NOT KARVEX_TESTS)
        return()
    endif()
    get_property(command GLOBAL PROPERTY KARVEX_TEST_COMMAND_${test})
    get_test_property(${test} TIMEOUT timeout)
    get_test_property(${test} ENVIRONMENT environment)
    set(entries ${test})
    # Programs are split for being long: their parts start first, so that none of them is left to run
    # alone at the end (ctest's own record of the times is missing from a fresh tree).
    set_tests_properties(${test} PROPERTIES COST 100
        ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=0")
    math(EXPR last "${shards} - 1")
    foreach(index RANGE 1 ${last})
        add_test(NAME ${test}/${index} COMMAND ${command})
        set_tests_properties(${test}/${index} PROPERTIES TIMEOUT ${timeout} COST 100
            ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
        list(APPEND entries ${test}/${index})
    endforeach()
    set(${test}_ENTRIES ${entries} PARENT_SCOPE)
endfunction()

function(karvex_add_fuzz_target name)
    cmake_parse_arguments(ARG "" "SOURCE" "DEPS" ${ARGN})
    if(NOT KARVEX_TESTS)
        return()
    endif()
    add_executable(${name}_replay ${ARG_SOURCE})
    target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS} karvex_fuzz_replay_main)
    target_compile_options(${name}_replay PRIVATE ${KARVEX_TEST_OPTIMIZATION})
    add_test(NAME ${name}_replay
        COMMAND ${name}_replay ${CMAKE_CURRENT_SOURCE_DIR}/tests/corpus/${name})
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 300)
    if(KARVEX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        add_executable(${name}_fuzz ${ARG_SOURCE})
        target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
        target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
        target_link_libraries(${name}_fuzz PRIVATE ${ARG_DEPS})
        file(APPEND ${PROJECT_BINARY_DIR}/fuzz-targets.txt
            "${name} ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/tests/corpus/${name}\n")
    endif()
endfunction()

function(karvex_add_version_sections target)
    set(source ${PROJECT_BINARY_DIR}/generated/KarvexVersionSections.c)
    # Sections without the alloc flag: never loaded, read from the program file only.
    file(CONFIGURE OUTPUT ${source} CONTENT [=[
/* Generated at configure time from the project version. */
__asm__(".pushsection .orvversion,\"\",@progbits\n"
        ".ascii \"@PROJECT_VERSION@\"\n"
        ".popsection\n"
        ".pushsection .orvjversion,\"\",@progbits\n"
        ".ascii \"@PROJECT_VERSION@\"\n"
        ".popsection\n");
]=] @ONLY)
    target_sources(${target} PRIVATE ${source})
endfunction()

function(karvex_version_programs_below dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE" AND target MATCHES "^karvex-")
            karvex_add_version_sections(${target})
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        karvex_version_programs_below(${subdir})
    endforeach()
endfunction()

function(karvex_version_all_programs)
    karvex_version_programs_below(${PROJECT_SOURCE_DIR})
endfunction()

function(karvex_failpoints)
    if(NOT KARVEX_FAILPOINTS)
        return()
    endif()
    foreach(target IN LISTS ARGN)
        if(TARGET ${target})
            target_compile_definitions(${target} PRIVATE KARVEX_FAILPOINTS)
            # A crash test's helpers cut commits at the kill points too. The folder's other
            # tests link the same helpers and never ask them to cut.
            get_target_property(helpers ${target} KARVEX_TEST_HELPERS)
            if(helpers)
                target_compile_definitions(${helpers} PRIVATE KARVEX_FAILPOINTS)
            endif()
        endif()
    endforeach()
endfunction()
