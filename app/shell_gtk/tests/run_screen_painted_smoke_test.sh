#!/usr/bin/env bash
# The folder run of run_screen_smoke_test.sh with a letter whose painted box hides text still under it:
# arguments as that test's (program, screen grabber, artifacts folder).
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_screen_smoke_test.sh" "$1" "$2" "${3:-}" painted
