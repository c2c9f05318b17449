# SPDX-License-Identifier: MIT
# NEWS.md as a Debian changelog, each release an entry. A release's heading
# is "## VERSION (DATE TIME UTC)", its items are "- " lines.
#   awk -v maintainer="Name <address>" -f packaging/changelog.awk NEWS.md
function close_entry(command, stamp) {
    if (version == "")
        return
    command = "date -u -R -d '" when "'"
    command | getline stamp
    close(command)
    printf "\n -- %s  %s\n\n", maintainer, stamp
}
/^## / {
    close_entry()
    version = $2
    when = $0
    sub(/^[^(]*\(/, "", when)
    sub(/\).*$/, "", when)
    printf "rtstamp (%s) unstable; urgency=medium\n\n", version
    next
}
/^- / { sub(/^- /, ""); printf "  * %s\n", $0; next }
/^  [^ ]/ { sub(/^  /, ""); printf "    %s\n", $0; next }
END { close_entry() }
