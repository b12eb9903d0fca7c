#!/bin/sh
# The strip CPack runs on the installed programs: as Debian's own packaging
# does, it also drops the compiler's .comment and .note sections.
exec strip --remove-section=.comment --remove-section=.note "$@"
