# The handshake benchmark: whole handshakes through the module as a host loads it, over the
# stand-in platform and the fake package, built the way cmake/native.cmake builds them.
find_package(GTest REQUIRED)  # the fake package reports its misuse through GoogleTest

# One shared stand-in, so that what the benchmark programs is what the module sees.
add_library(zepbench_platform SHARED ${ZEPAUTH_STANDIN_SOURCES})
target_include_directories(zepbench_platform PUBLIC ${ZEPAUTH_ROOT})
set_target_properties(zepbench_platform PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(zepbench_module MODULE ${ZEPAUTH_SOURCES})
target_link_libraries(zepbench_module PRIVATE zepbench_platform)
set_target_properties(zepbench_module PROPERTIES PREFIX "" OUTPUT_NAME zepauth
                                                 CXX_VISIBILITY_PRESET hidden
                                                 VISIBILITY_INLINES_HIDDEN ON)

add_executable(handshake_bench handshake_bench.cpp ${ZEPAUTH_SUPPORT_SOURCES}
                               ${ZEPAUTH_PLUGIN_HOST_SOURCES})
target_include_directories(handshake_bench PRIVATE ${ZEPAUTH_ROOT})
target_link_libraries(handshake_bench PRIVATE zepbench_platform benchmark::benchmark GTest::gtest
                                              ${CMAKE_DL_LIBS})
target_compile_definitions(handshake_bench PRIVATE
                           ZEPAUTH_MODULE_PATH="$<TARGET_FILE:zepbench_module>")
add_dependencies(handshake_bench zepbench_module)
