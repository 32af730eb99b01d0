#!/usr/bin/env bash
# Builds the two libFuzzer harnesses and the instrumented module they need,
# all into build/fuzz/ (run inside tools/env; scripts/fuzz does that).
#
#   build/fuzz/parse_validate      the engine alone with the validating builder
#   build/fuzz/through_python      the interpreter with build/fuzz/module/glimor
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$here/build/fuzz
mkdir -p "$out/module"
cd "$here"

py_includes=$(python3.14-config --includes)
py_embed=$(python3.14-config --embed --ldflags)
ext_suffix=$(python3.14-config --extension-suffix)
# The module's own code generation rules (no exceptions, no RTTI) plus the
# sanitizers; UB reports stop the run like crashes do.
common=(-std=c++20 -O2 -g -fno-omit-frame-pointer -fno-exceptions -fno-rtti -Isrc $py_includes
        -fno-sanitize-recover=all)

# The module: every source under src/, instrumented for coverage but linked
# without the fuzzer's main, which lives in the harness that loads it.
mapfile -t sources < <(find src -name '*.cpp' | sort)

# Nothing to do when no source, header or harness changed since the last build.
stamp=$out/.built
if [ -f "$stamp" ] && [ -z "$(find src fuzz -newer "$stamp" -print -quit)" ]; then
  exit 0
fi

clang++ "${common[@]}" -fPIC -shared -fsanitize=fuzzer-no-link,address,undefined \
  "${sources[@]}" -o "$out/module/glimor$ext_suffix"

clang++ "${common[@]}" -fsanitize=fuzzer,address,undefined \
  fuzz/parse_validate.cpp src/core/py.cpp -o "$out/parse_validate" $py_embed

clang++ "${common[@]}" -fsanitize=fuzzer,address,undefined \
  -DGLIMOR_MODULE_DIR="\"$out/module\"" -DGLIMOR_FUZZ_DIR="\"$here/fuzz\"" \
  -DGLIMOR_TESTS_DIR="\"$here/tests\"" \
  fuzz/through_python.cpp -o "$out/through_python" $py_embed

touch "$stamp"
