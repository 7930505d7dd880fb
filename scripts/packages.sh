#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, only when one is missing.
set -euo pipefail

ZELK_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev nlohmann-json3-dev libyaml-cpp-dev libmozjs-102-dev
  libssl-dev libre2-dev libfmt-dev libcpp-httplib-dev libgtest-dev libsqlite3-dev zlib1g-dev libboost1.81-dev
  curl jq hyperfine valgrind python3 time wrk
  groff-base man-db dpkg-dev
  clang libclang-rt-14-dev lld
)
# Node.js and npm run the Policy builder. A machine that already has both (a Node.js build that
# bundles npm, say) keeps them: asking Debian for npm there would fight the installed nodejs.
ZELK_NODE_PACKAGES=(nodejs npm)

# The Policy builder's own dependencies (sdk/policy), installed exactly as locked. Runs again
# only when the lockfile changed since the last install. Never prompts: CI has no standard input.
zelk_install_policy_sdk() {
  local sdk="$ZELK_ROOT/sdk/policy"
  [ -f "$sdk/package-lock.json" ] || return 0
  if [ -f "$sdk/node_modules/.package-lock.json" ] && [ "$sdk/node_modules/.package-lock.json" -nt "$sdk/package-lock.json" ]; then
    return 0
  fi
  echo "installing the Policy builder's npm dependencies" >&2
  (cd "$sdk" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error </dev/null)
}

zelk_install_packages() {
  local missing=()
  local pkg
  for pkg in "${ZELK_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    missing+=("${ZELK_NODE_PACKAGES[@]}")
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}" >&2
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq </dev/null
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" </dev/null
  fi
  zelk_install_policy_sdk
}

# Configures and builds one build directory: zelk_build DIR BUILD_TYPE [extra cmake args...]
zelk_build() {
  local dir=$1 type=$2
  shift 2
  cmake -S "$ZELK_ROOT" -B "$ZELK_ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$ZELK_ROOT/$dir"
}
