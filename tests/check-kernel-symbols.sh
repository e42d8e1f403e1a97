#!/usr/bin/env bash
# The AVX kernel objects may define no global code but their table function: any weak or
# global function there (an inline template, an Eigen or <algorithm> helper) could be the copy
# the linker keeps for every caller, and the baseline path would then run AVX instructions.
# Usage: check-kernel-symbols.sh OBJECT...   (objects that are not AVX kernels are ignored)
set -euo pipefail
checked=0
status=0
# CMake may hand the object list over as one ';'-separated argument.
IFS=';' read -r -a objects <<< "$(IFS=';'; echo "$*")"
for object in "${objects[@]}"; do
    case "$object" in
        *LstmKernelAvx2.cpp.o|*LstmKernelAvx512.cpp.o) ;;
        *) continue ;;
    esac
    checked=$((checked + 1))
    unexpected=$(nm -C --defined-only "$object" | awk '$2 ~ /^[TWiu]$/' | grep -v -E 'tavo::detail::avx(2|512)LstmKernels\(\)$' || true)
    if [ -n "$unexpected" ]; then
        echo "$object defines shared code besides its kernel table:"
        echo "$unexpected"
        status=1
    fi
done
if [ "$checked" -eq 0 ]; then
    echo "no AVX kernel objects given"
    exit 1
fi
[ "$status" -ne 0 ] || echo "$checked kernel objects define only their tables"
exit $status
