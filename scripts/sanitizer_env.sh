# Sourced, not run: exports what an unsanitized CPython needs to load the modules built with
# AddressSanitizer and UndefinedBehaviorSanitizer (build/sanitize/bindings) and to stop at the
# first finding. Used by scripts/sanitize.sh and scripts/fuzz.sh.

sanitizer_env() {
    local build=$1 asan ubsan
    asan=$(g++ -print-file-name=libasan.so)
    ubsan=$(g++ -print-file-name=libubsan.so)
    if [ ! -e "$asan" ] || [ ! -e "$ubsan" ]; then
        printf '[sanitize] the gcc sanitizer runtimes were not found (%s, %s)\n' "$asan" "$ubsan" >&2
        return 1
    fi
    # The interpreter is not instrumented, so the runtimes must come first in the process.
    export LD_PRELOAD="$asan $ubsan"
    # The interpreter's own allocations at exit are not leaks of ours; malloc that cannot be
    # served returns null as it does unsanitized (Armadillo turns that into MemoryError).
    export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1:allocator_may_return_null=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    # CPython's small-object allocator hides its blocks from ASan.
    export PYTHONMALLOC=malloc
    export PYTHONPATH="$build/bindings"
    export MRV_SANITIZED=1
}
