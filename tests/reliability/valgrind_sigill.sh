#!/bin/sh
# Stands in for valgrind where Octave cannot start under it: valgrind's own
# lines for an instruction it cannot decode, then the death by SIGILL.
echo "vex amd64->IR: unhandled instruction bytes: 0xF 0x1 0xF9 0x48 0xC1 0xE2 0x20 0x48" >&2
echo "==1== Process terminating with default action of signal 4 (SIGILL)" >&2
kill -ILL $$
