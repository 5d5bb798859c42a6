# Tests of the release itself: its documents, one version everywhere, and reproducible bytes.
find_program(PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# The shipped documents (a short README, short table cells, links that work in the zip, every
# limit listed) need no build: every preset runs them.
add_test(NAME release.documents COMMAND ${PYTHON3} -m unittest -v test_documents
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/release)
set_tests_properties(release.documents PROPERTIES LABELS release TIMEOUT 60
                     ENVIRONMENT ZEPAUTH_SOURCE_DIR=${PROJECT_SOURCE_DIR})

if(WIN32)
    zepauth_python_test(release.version release -m unittest -v test_version
                        LABELS win32 release)

    # Builds the package twice from clean clones of HEAD, with 8 jobs each, one after the
    # other.
    zepauth_python_test(release.reproducible release -m unittest -v test_reproducible
                        LABELS win32 release PROCESSORS 8 TIMEOUT 600)
endif()
