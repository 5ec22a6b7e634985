# Sourced by scripts/run and scripts/test: installs the Debian packages the
# build and the tests need, when any is missing.
GAPWARDEN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libsndfile1-dev libexpat1-dev nlohmann-json3-dev libcli11-dev
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins fonts-liberation
  clang libclang-rt-14-dev
)

gapwarden_install_deps() {
  local missing=()
  local p
  for p in "${GAPWARDEN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

gapwarden_build() {
  # gapwarden_build DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$GAPWARDEN_ROOT" -B "$dir" -G Ninja -DGAPWARDEN_BUILD_APP=ON -DGAPWARDEN_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "$dir"
}
