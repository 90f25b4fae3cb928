#!/bin/sh
# What `make fuzz` needs beyond the ordinary build: Debian's clang and its
# runtime libraries, libFuzzer and the sanitizers among them.
exec "$(dirname "$0")/install-deps.sh" clang libclang-rt-14-dev
