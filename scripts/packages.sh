#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, only when one is missing.
set -euo pipefail

ZELK_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev nlohmann-json3-dev libyaml-cpp-dev libmozjs-102-dev
  libssl-dev libre2-dev libfmt-dev libcpp-httplib-dev libgtest-dev libsqlite3-dev
  curl jq hyperfine valgrind python3 time
  clang libclang-rt-14-dev
)

zelk_install_packages() {
  local missing=()
  local pkg
  for pkg in "${ZELK_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "installing: ${missing[*]}" >&2
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq </dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" </dev/null
}

# Configures and builds one build directory: zelk_build DIR BUILD_TYPE [extra cmake args...]
zelk_build() {
  local dir=$1 type=$2
  shift 2
  cmake -S "$ZELK_ROOT" -B "$ZELK_ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$ZELK_ROOT/$dir"
}
