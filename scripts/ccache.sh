# Sourced by the build scripts: the compiler cache, when present, keyed on
# paths relative to the checkout so that another clone of the same tree (a CI
# run, a second worktree) hits what this one compiled. Adds the launcher to
# the CMake arguments in `args`.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
