#!/usr/bin/env bash
# What gets installed and packaged, checked from the outside; run by ctest.
#
#   packaging_test.sh desktop-entry DESKTOP_FILE FILE_LIST
#   packaging_test.sh metainfo METAINFO_FILE
#   packaging_test.sh man-pages SCAN_COMMAND MAN_PAGE...
#   packaging_test.sh install-tree CMAKE BUILD_DIR FILE_LIST
#   packaging_test.sh deb CPACK BUILD_DIR FILE_LIST VERSION HARDENED
#   packaging_test.sh lintian CPACK BUILD_DIR
#   packaging_test.sh completion SCAN_COMMAND SCAN_COMPLETION WINDOW_COMPLETION
#
# HARDENED is 1 when the build is an optimised one, whose programs must
# carry the hardening flags.
#
# FILE_LIST is installed_files.txt: "component path" per line. Exits with 77
# (ctest: skipped) only when a tool the check needs is not installed;
# ./scripts/test installs them all.
set -euo pipefail
readonly SKIP=77

need() {
  command -v "$1" >/dev/null || { echo "skipped: $1 is not installed (Debian package $2)"; exit $SKIP; }
}
fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The expected files of one component ("" for all), sorted, with a prefix.
expected_files() {
  local list=$1 component=$2 prefix=$3
  grep -v '^#' "$list" | awk -v c="$component" 'NF == 2 && (c == "" || $1 == c) {print $2}' \
    | sed "s|^|$prefix|" | LC_ALL=C sort
}
# Every file and symbolic link under a root, relative to it, sorted.
files_under() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort); }

same_files() {
  local what=$1 expected=$2 actual=$3
  if ! diff -u "$expected" "$actual" >"$scratch/diff"; then
    cat "$scratch/diff" >&2
    fail "$what: the files differ from the list (- expected, + found)"
  fi
}

# Makes the two packages with cpack in $scratch/out, into the array debs.
make_packages() {
  local cpack=$1 build=$2
  "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
  shopt -s nullglob
  debs=("$scratch"/out/*.deb)
  [ ${#debs[@]} -eq 2 ] || fail "expected two packages, cpack made ${#debs[@]}: ${debs[*]##*/}"
}

mode=$1
shift
case $mode in
desktop-entry)
  need desktop-file-validate desktop-file-utils
  desktop=$1 list=$2
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
  # What the desktop relies on beyond what the validator checks, against
  # what the window's package installs.
  expected_files "$list" window "" >"$scratch/window"
  read -r program arguments <<<"$(sed -n 's/^Exec=//p' "$desktop")"
  grep -qxF "bin/$program" "$scratch/window" || fail "Exec runs $program, which is not installed in bin/"
  [ "$arguments" = "%f" ] || fail "Exec must pass the chosen folder: $program %f"
  grep -qx 'MimeType=inode/directory;' "$desktop" || fail "not offered for folders"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -n "$icon" ] || fail "no Icon"
  grep -qx "share/icons/hicolor/[0-9]*x[0-9]*/apps/$icon\.png" "$scratch/window" \
    || fail "Icon=$icon names no installed icon"
  ;;

metainfo)
  need appstreamcli appstream
  # --strict fails on warnings too; --no-net keeps it offline.
  appstreamcli validate --no-net --strict "$1" || fail "appstreamcli rejects $1"
  ;;

man-pages)
  need groff groff-base
  scan=$1
  shift
  for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$page" 2>&1)
    [ -z "$warnings" ] || fail "$page: groff warns: $warnings"
  done
  # Every option the command offers is described in its page.
  scan_page=$(printf '%s\n' "$@" | grep '/gapwarden-scan\.1$')
  page_text=$(sed 's/\\-/-/g' "$scan_page")
  options=$("$scan" --help | grep -o -- '--[a-z][a-z-]*' | LC_ALL=C sort -u)
  [ -n "$options" ] || fail "no option found in $scan --help"
  for option in $options; do
    grep -q -- "$option\\b" <<<"$page_text" || fail "$scan_page does not describe $option"
  done
  ;;

install-tree)
  cmake=$1 build=$2 list=$3
  DESTDIR="$scratch/root" "$cmake" --install "$build" --prefix /usr >"$scratch/install.log" \
    || { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
  expected_files "$list" "" usr/ >"$scratch/expected"
  files_under "$scratch/root" >"$scratch/actual"
  same_files "installed tree" "$scratch/expected" "$scratch/actual"
  for program in gapwarden gapwarden-scan; do
    [ -x "$scratch/root/usr/bin/$program" ] || fail "usr/bin/$program is not executable"
  done
  ;;

deb)
  need dpkg-shlibdeps dpkg-dev
  need dpkg-deb dpkg
  cpack=$1 build=$2 list=$3 version=$4 hardened=$5
  make_packages "$cpack" "$build"

  for entry in "scan gapwarden-scan" "window gapwarden"; do
    read -r component package <<<"$entry"
    found=("$scratch"/out/"${package}_${version}"_*.deb)
    [ ${#found[@]} -eq 1 ] || fail "no package ${package}_${version}_*.deb"
    deb=${found[0]}
    [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$deb: wrong Package field"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: wrong Version field"
    [ "$(dpkg-deb -f "$deb" Section)" = "sound" ] || fail "$deb: wrong Section field"
    dpkg-deb -x "$deb" "$scratch/$component"
    expected_files "$list" "$component" usr/ >"$scratch/expected"
    files_under "$scratch/$component" >"$scratch/actual"
    same_files "package $package" "$scratch/expected" "$scratch/actual"
    dpkg-deb -f "$deb" Depends >"$scratch/$component.depends"
    # A maintainer to reach: a name and an address.
    maintainer=$(dpkg-deb -f "$deb" Maintainer)
    [[ $maintainer =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] || fail "$deb: Maintainer is not 'Name <address>': $maintainer"
    # The package's own summary on the Description line; the body starts
    # with its own text, not with another summary.
    description=$(dpkg-deb -f "$deb" Description)
    head -n 1 <<<"$description" >"$scratch/$component.summary"
    body_start=$(sed -n 2p <<<"$description")
    grep -qi '^ *find microphone dropouts' <<<"$body_start" && fail "$deb: a summary as the body's first line: $body_start"
    # Man pages installed gzipped at the highest level, as man-db reads them.
    for page in "$scratch/$component"/usr/share/man/man1/*.1.gz; do
      gzip -t "$page" || fail "$page: not gzip"
      # The header's extra flags byte is 2 for gzip -9.
      [ "$(od -An -tu1 -j8 -N1 "$page" | tr -d ' ')" = 2 ] || fail "$page: not compressed at -9"
      [[ $(zcat "$page") == .TH\ * ]] || fail "$page: not a man page"
    done
    # The documentation gzipped as Debian ships it, with a Debian changelog
    # whose latest entry is this package at this version.
    doc=$scratch/$component/usr/share/doc/$package
    for file in "$doc"/*; do
      [ "${file##*/}" = copyright ] && continue
      [[ $file == *.gz ]] || fail "$file: documentation not gzipped"
      gzip -t "$file" || fail "$file: not gzip"
    done
    zcat "$doc/changelog.gz" >"$scratch/$component.changelog"
    [ "$(dpkg-parsechangelog -l "$scratch/$component.changelog" -S Source)" = "$package" ] \
      || fail "$doc/changelog.gz is not the changelog of $package"
    [ "$(dpkg-parsechangelog -l "$scratch/$component.changelog" -S Version)" = "$version" ] \
      || fail "$doc/changelog.gz does not start with version $version"
    # No compiler notes left in the programs.
    for program in "$scratch/$component"/usr/bin/*; do
      ! readelf -SW "$program" | grep -qF ' .comment ' || fail "$program keeps its .comment section"
    done
    # The programs are built hardened: bound at start, read-only
    # relocations, position-independent, stack protector and fortified calls.
    # (The output is kept first: grep -q leaving early would fail the
    # pipeline under pipefail.)
    for program in "$scratch/$component"/usr/bin/*; do
      [ "$hardened" = 1 ] || break
      dynamic=$(readelf -d "$program") segments=$(readelf -lhW "$program") symbols=$(readelf --dyn-syms -W "$program")
      grep -q 'BIND_NOW' <<<"$dynamic" || fail "$program: not linked with -z now"
      grep -q 'GNU_RELRO' <<<"$segments" || fail "$program: not linked with -z relro"
      grep -q 'DYN (Position-Independent' <<<"$segments" || fail "$program: not a PIE"
      grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program: no stack protector"
      # The window's own code makes no call glibc can fortify (lintian says
      # so, as information); the command's fprintf and snprintf are.
      if [ "$component" = scan ]; then
        grep -qE '__[a-z0-9]+_chk@' <<<"$symbols" || fail "$program: no fortified calls"
      fi
    done
  done
  summary_scan=$(cat "$scratch/scan.summary") summary_window=$(cat "$scratch/window.summary")
  echo "Summaries: gapwarden-scan: $summary_scan; gapwarden: $summary_window"
  [ "$summary_scan" != "$summary_window" ] || fail "both packages have the summary $summary_scan"

  # The command's package: library dependencies computed, none of them Qt.
  scan_depends=$(cat "$scratch/scan.depends")
  echo "gapwarden-scan Depends: $scan_depends"
  echo "gapwarden Depends: $(cat "$scratch/window.depends")"
  grep -q 'libsndfile1' <<<"$scan_depends" || fail "gapwarden-scan Depends lacks libsndfile1: $scan_depends"
  ! grep -qi 'qt' <<<"$scan_depends" || fail "gapwarden-scan depends on Qt: $scan_depends"
  # The window's package: Qt, and the command at the same version.
  window_depends=$(cat "$scratch/window.depends")
  grep -q 'libqt6widgets6' <<<"$window_depends" || fail "gapwarden Depends lacks Qt: $window_depends"
  grep -qF "gapwarden-scan (= $version)" <<<"$window_depends" \
    || fail "gapwarden does not depend on gapwarden-scan $version: $window_depends"

  # The unpacked command runs and links no Qt library.
  scan=$scratch/scan/usr/bin/gapwarden-scan
  ! readelf -d "$scan" | grep NEEDED | grep -qi qt || fail "unpacked gapwarden-scan links Qt"
  out=$("$scan" --version) || fail "unpacked gapwarden-scan --version failed"
  [ "$out" = "gapwarden-scan $version" ] || fail "unpacked gapwarden-scan --version says: $out"
  out=$("$scratch/window/usr/bin/gapwarden" --version) || fail "unpacked gapwarden --version failed"
  [ "$out" = "gapwarden $version" ] || fail "unpacked gapwarden --version says: $out"
  ;;

lintian)
  need dpkg-shlibdeps dpkg-dev
  need lintian lintian
  make_packages "$1" "$2"
  # lintian: no error at all.
  lintian --allow-root --fail-on none --tag-display-limit 0 "${debs[@]}" >"$scratch/lintian.log" 2>&1 \
    || { cat "$scratch/lintian.log" >&2; fail "lintian could not check the packages"; }
  cat "$scratch/lintian.log"
  errors=$(grep '^E: ' "$scratch/lintian.log" || true)
  [ -z "$errors" ] || fail "lintian errors: $errors"
  ;;

completion)
  # What bash offers after each line, with the installed completion of the
  # command (taking its options from the command's --help) and the window's.
  completions=/usr/share/bash-completion/bash_completion
  [ -r "$completions" ] || { echo "skipped: bash-completion is not installed (Debian package bash-completion)"; exit $SKIP; }
  scan=$1 scan_completion=$2 window_completion=$3
  mkdir -p "$scratch/bin" "$scratch/work/card/day1" "$scratch/work/lists"
  ln -s "$scan" "$scratch/bin/gapwarden-scan"
  touch "$scratch/work/card/A001.WAV" "$scratch/work/card/b.wav" "$scratch/work/card/notes.txt" \
    "$scratch/work/lists/part-00"
  cd "$scratch/work"
  # offered WORD... : the completions of the words, sorted, on one line.
  offered() {
    PATH=$scratch/bin:$PATH bash -c '
      source "$0"; source "$1"; source "$2"; shift 2
      COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      COMPREPLY=()
      "$(complete -p "$1" | sed "s/.*-F \([^ ]*\) .*/\1/")" "$1" "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
      [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "' \
      "$completions" "$scan_completion" "$window_completion" "$@"
  }
  expect() {
    local want=$1
    shift
    local got
    got=$(offered "$@")
    [ "$got" = "$want" ] || fail "completion of '$*': expected '$want', got '$got'"
  }
  expect '--faults-csv --files-from --fps ' gapwarden-scan --f
  expect '29.97 29.97DF 29.97NDF ' gapwarden-scan --fps 29
  expect '23.976 24 25 29.97 29.97DF 29.97NDF 30 48 50 59.94 59.94DF 60 auto ' gapwarden-scan --fps ''
  expect '1,2 auto none ' gapwarden-scan --mix ''
  expect 'card lists ' gapwarden-scan --audacity-labels ''
  expect 'lists/part-00 ' gapwarden-scan --files-from lists/
  expect 'card/A001.WAV card/b.wav card/day1 ' gapwarden-scan -q card/
  expect '' gapwarden-scan --dead-level ''
  expect 'card/day1 ' gapwarden card/
  expect '--version ' gapwarden --v
  # Every option of --help is offered after a dash.
  all=$(offered gapwarden-scan -)
  for option in $("$scan" --help | grep -o -- '--[a-z][a-z-]*' | LC_ALL=C sort -u); do
    [[ " $all" == *" $option "* ]] || fail "completion does not offer $option"
  done
  ;;

*)
  fail "unknown check $mode"
  ;;
esac
echo "ok: $mode"
