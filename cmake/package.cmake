# The release package: cmake --build --preset win32 --target package makes
# zepauth-<version>-win32.zip and SHA256SUMS beside it (cmake/make_release.py), the same bytes
# from every clean build of one commit.
set(ZEPAUTH_PACKAGE_NAME "zepauth-${PROJECT_VERSION}-win32")
set(ZEPAUTH_PACKAGE ${CMAKE_BINARY_DIR}/${ZEPAUTH_PACKAGE_NAME}.zip)
set(ZEPAUTH_SUMS ${CMAKE_BINARY_DIR}/SHA256SUMS)
# A build folder that CPack once configured reserves the name "package" while its CPack files
# remain; the package target is our own now.
file(REMOVE ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)

# What the zip ships, each file under its name here: the programs (targets of this build, at
# the top of the zip and listed in SHA256SUMS too: the DLL, zephost.exe, the try-it host that
# runs the examples, and zepcheck.exe, the self-test), the documents, the reference beside the
# README (reference/*.md) and the example scripts.
set(ZEPAUTH_SHIPPED_PROGRAMS zepauth zephost zepcheck)
set(ZEPAUTH_SHIPPED_DOCUMENTS README.md LICENSE CHANGELOG.md)
# The shipped programs carry no debug sections and no symbol table (the static runtimes bring
# both): the linker's -s drops them and keeps .eh_frame, which unwinding needs. Stripping is
# deterministic, so the release stays reproducible.
foreach(program IN LISTS ZEPAUTH_SHIPPED_PROGRAMS)
    target_link_options(${program} PRIVATE -s)
endforeach()
file(GLOB ZEPAUTH_SHIPPED_REFERENCE CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
     ${PROJECT_SOURCE_DIR}/reference/*.md)
file(GLOB ZEPAUTH_SHIPPED_EXAMPLES CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
     ${PROJECT_SOURCE_DIR}/examples/*.zep)

function(zepauth_add_package)
    set(entries)
    set(sums)
    foreach(program IN LISTS ZEPAUTH_SHIPPED_PROGRAMS)
        list(APPEND entries $<TARGET_FILE_NAME:${program}>=$<TARGET_FILE:${program}>)
        list(APPEND sums $<TARGET_FILE:${program}>)
    endforeach()
    foreach(file IN LISTS ZEPAUTH_SHIPPED_DOCUMENTS ZEPAUTH_SHIPPED_REFERENCE
                      ZEPAUTH_SHIPPED_EXAMPLES)
        list(APPEND entries ${file}=${PROJECT_SOURCE_DIR}/${file})
    endforeach()
    # Always run: the entries' date follows the commit, which no file dependency sees.
    add_custom_target(package
        COMMAND ${PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/make_release.py ${PROJECT_SOURCE_DIR}
                ${ZEPAUTH_PACKAGE} ${ZEPAUTH_SUMS} ${entries} --sum ${sums}
        COMMENT "Release package ${ZEPAUTH_PACKAGE_NAME}.zip and SHA256SUMS"
        VERBATIM)
    add_dependencies(package ${ZEPAUTH_SHIPPED_PROGRAMS})
endfunction()

# Defined once the whole build is read, so that every program target and python3 are known by
# then.
cmake_language(DEFER CALL zepauth_add_package)
