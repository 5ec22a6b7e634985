# Makes the Debian changelog of a package from CHANGELOG.md: one entry per
# release with a date ("## 1.2.0 (2026-12-16)"), its points as the entry's
# lines. Sections without a date (Unreleased) are left out.
#
#   awk -v package=NAME -v maintainer='Name <address>' -f debian_changelog.awk CHANGELOG.md

function weekday(y, m, d,    t) {
    split("0 3 2 5 0 3 5 1 4 6 2 4", t, " ")
    if (m < 3) y -= 1
    return (y + int(y / 4) - int(y / 100) + int(y / 400) + t[m] + d) % 7
}

function finish_entry() {
    if (in_entry) printf "\n -- %s  %s\n", maintainer, date
    in_entry = 0
}

BEGIN {
    split("Sun Mon Tue Wed Thu Fri Sat", day_names, " ")
    split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", month_names, " ")
}

/^## / {
    finish_entry()
    if ($0 !~ /^## [0-9][^ ]* \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/) next
    version = $2
    split(substr($3, 2, 10), ymd, "-")
    y = ymd[1] + 0; m = ymd[2] + 0; d = ymd[3] + 0
    date = sprintf("%s, %02d %s %04d 00:00:00 +0000", day_names[weekday(y, m, d) + 1], d, month_names[m], y)
    if (entries++) print ""
    printf "%s (%s) unstable; urgency=medium\n\n", package, version
    in_entry = 1
    next
}

in_entry && /^- / { print "  * " substr($0, 3); next }
in_entry && /^  [^ ]/ { print "  " $0; next }

END { finish_entry() }
