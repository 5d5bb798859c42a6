# Tests of the release itself: one version everywhere, and reproducible bytes.
set(ZEPAUTH_RELEASE_ENV
    ZEPAUTH_BUILD_DIR=${CMAKE_BINARY_DIR}
    ZEPAUTH_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    ZEPAUTH_VERSION=${PROJECT_VERSION})

add_test(NAME release.version
         COMMAND ${PYTHON3} -m unittest -v test_version
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/release)
set_tests_properties(release.version PROPERTIES LABELS "win32;release"
                                                ENVIRONMENT "${ZEPAUTH_RELEASE_ENV}")

# Builds the package twice from clean clones of HEAD, with 8 jobs each, one after the other.
add_test(NAME release.reproducible
         COMMAND ${PYTHON3} -m unittest -v test_reproducible
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/release)
set_tests_properties(release.reproducible PROPERTIES LABELS "win32;release" PROCESSORS 8
                                                     TIMEOUT 600
                                                     ENVIRONMENT "${ZEPAUTH_RELEASE_ENV}")
