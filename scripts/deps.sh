# Sourced by scripts/run, scripts/test and scripts/fuzz: installs the Debian
# packages a build needs, when any is missing.

# Building and running the window and the command.
GAPWARDEN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libsndfile1-dev libexpat1-dev nlohmann-json3-dev libcli11-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-multimedia-dev fonts-liberation
)

# Only the tests, the fuzzing and the packages need these: GoogleTest, clang
# with its sanitizer runtimes for libFuzzer, clang-format for the layout of
# the sources, and the tools that validate the
# desktop entry, the AppStream metadata and the man pages, try the shell
# completion, run the README's batch recipes (GNU parallel), build and check
# the Debian packages, run a window test under X (Xvfb), and render the QC
# report headless to PNG and PDF (Chromium).
GAPWARDEN_TEST_PACKAGES=(
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-format
  desktop-file-utils appstream groff-base dpkg-dev lintian
  xvfb xauth bash-completion parallel
  chromium
)

# gapwarden_install_deps PACKAGE...
gapwarden_install_deps() {
  local missing=()
  local p
  for p in "$@"; do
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
  cmake -S "$GAPWARDEN_ROOT" -B "$dir" -G Ninja -DGAPWARDEN_BUILD_APP=ON "$@" >/dev/null
  cmake --build "$dir"
}
