# The platform modes under Wine. In each mode's prefix: platform.<mode>.binding, the security
# library that the DLL binds (and the folder it comes from) with both command paths, and
# platform.<mode>.impacket, the acceptor matrix's impacket row (win7's is e2e.matrix.Impacket).
foreach(mode IN LISTS ZEPAUTH_WINE_MODES)
    zepauth_python_test(platform.${mode}.binding e2e -m unittest -v test_platform
                        WINE ${mode} LABELS e2e wine platform TIMEOUT 600)
    if(NOT mode STREQUAL "win7")
        zepauth_python_test(platform.${mode}.impacket e2e -m unittest -v
                            test_acceptor_matrix.ImpacketTest
                            WINE ${mode} LABELS e2e wine platform TIMEOUT 600)
    endif()
endforeach()

# The matrix that `scripts/demo --matrix` prints, kept working: one round of every acceptor
# and command path in the 9x family's prefix.
zepauth_python_test(e2e.interop e2e interop.py --rounds 1 win98=${ZEPAUTH_WINE_PREFIX_win98}
                    WINE win98 LABELS e2e wine platform)
