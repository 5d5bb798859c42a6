# Tests of the release itself: one version everywhere, and reproducible bytes.
zepauth_python_test(release.version release -m unittest -v test_version LABELS win32 release)

# Builds the package twice from clean clones of HEAD, with 8 jobs each, one after the other.
zepauth_python_test(release.reproducible release -m unittest -v test_reproducible
                    LABELS win32 release PROCESSORS 8 TIMEOUT 600)
