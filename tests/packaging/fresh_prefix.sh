# Sourced by the install tests, with $build set: a work directory removed at
# exit ($work) and the build installed into a fresh prefix in it ($prefix).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
