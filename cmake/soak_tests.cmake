# The soak: 100000 whole handshakes through each command path in one process, the module heap
# checked after every one (about 1 s natively, 20 s under native-asan, where LeakSanitizer
# watches the run). Natively valgrind memcheck runs a shorter one as well; the full count
# under memcheck takes about a minute:
#   valgrind --leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=1 \
#       build/native/soak 100000
set(ZEPAUTH_SOAK_MEMCHECK_HANDSHAKES 20000 CACHE STRING
    "Handshakes per command path of the soak under valgrind memcheck")

add_executable(soak tests/soak/soak.cpp)
target_link_libraries(soak PRIVATE zeptestsupport)
target_compile_definitions(soak PRIVATE ZEPAUTH_MODULE_PATH="$<TARGET_FILE:zepauth>")
add_dependencies(soak zepauth)

add_test(NAME soak COMMAND soak)
set_tests_properties(soak PROPERTIES LABELS soak TIMEOUT 300)

# valgrind cannot run a program built with AddressSanitizer.
find_program(VALGRIND valgrind)
if(VALGRIND AND NOT ZEPAUTH_SANITIZE)
    add_test(NAME soak.memcheck
             COMMAND ${VALGRIND} --quiet --leak-check=full --show-leak-kinds=definite,indirect
                     --errors-for-leak-kinds=definite,indirect --error-exitcode=1
                     $<TARGET_FILE:soak> ${ZEPAUTH_SOAK_MEMCHECK_HANDSHAKES})
    set_tests_properties(soak.memcheck PROPERTIES LABELS soak TIMEOUT 600)
endif()
