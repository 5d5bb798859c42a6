# Native build: the module as a shared object over the stand-in platform, and the unit tests.
option(ZEPAUTH_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ZEPAUTH_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
# Line and branch counts for scripts/coverage; unoptimised, so that every line keeps its code.
option(ZEPAUTH_COVERAGE "Build with gcc's coverage counters" OFF)
if(ZEPAUTH_COVERAGE)
    add_compile_options(--coverage -O0)
    add_link_options(--coverage)
endif()

find_package(GTest REQUIRED)
include(GoogleTest)

# The stand-in platform: one shared library that the module and the tests both use, so that
# what a test programs is what the module sees.
add_library(zepplatform SHARED ${ZEPAUTH_STANDIN_SOURCES})
target_include_directories(zepplatform PUBLIC ${PROJECT_SOURCE_DIR})

# The module's objects, for the shared object and for the unit tests that call inside it.
add_library(zepcore OBJECT ${ZEPAUTH_SOURCES})
target_link_libraries(zepcore PUBLIC zepplatform)
set_target_properties(zepcore PROPERTIES CXX_VISIBILITY_PRESET hidden
                                         VISIBILITY_INLINES_HIDDEN ON)
# dlclose must really unload the module, so that every test starts from its load state.
target_compile_options(zepcore PRIVATE -fno-gnu-unique)

add_library(zepauth MODULE)
target_link_libraries(zepauth PRIVATE zepcore)
set_target_properties(zepauth PROPERTIES PREFIX "")

add_library(zeppluginhost STATIC ${ZEPAUTH_PLUGIN_HOST_SOURCES})
target_include_directories(zeppluginhost PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zeppluginhost PUBLIC ${CMAKE_DL_LIBS})

add_executable(zephost host/zephost.cpp host/script_line.cpp)
target_link_libraries(zephost PRIVATE zeppluginhost zepplatform)

include(cmake/native_tests.cmake)
