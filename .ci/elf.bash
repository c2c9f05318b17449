elf_facts() { # file
    local file=$1
    readelf -W -h "$file" | awk '
        $1 == "Magic:" { print "class", ($6 == "01" ? 32 : 64); print "data", ($7 == "01" ? "little" : "big") }
        $1 == "Type:" { print "type", $2 }
        $1 == "Machine:" { $1 = ""; print "machine" $0 }
        $1 == "Flags:" { sub(/,$/, "", $2); print "machine-flags", $2 }'
    readelf -W -S "$file" | sed -n -E 's/^ *\[ *[0-9]+\] +//p' | awk 'NF >= 9 { print "section", $1, (NF >= 10 ? $7 : "-") }'
    readelf -W -l "$file" | awk '
        NF >= 8 && $2 ~ /^0x/ && $3 ~ /^0x/ { flags = ""; for (i = 7; i < NF; i++) flags = flags $i; print "segment", segments++, $1, flags }
        $1 ~ /^[0-9]+$/ { line = "maps " ($1 + 0); for (i = 2; i <= NF; i++) line = line " " $i; print line }'
    readelf -W -d "$file" | awk '
        $2 == "(NEEDED)" { gsub(/[][]/, "", $NF); print "needed", $NF }
        $2 == "(FLAGS)" || $2 == "(FLAGS_1)" { for (i = 3; i <= NF; i++) if ($i != "Flags:") print "flag", $i }'
    readelf -W -s "$file" | awk '$1 ~ /^[0-9]+:$/ && NF >= 8 { sub(/@.*/, "", $8); print "symbol", $8 }'
    readelf -W -n "$file" | awk '{ for (i = 1; i + 2 <= NF; i++) if ($i == "Build" && $(i + 1) == "ID:") print "build-id", $(i + 2) }'
}

# a line, each with its section flags: with code apart from read-only
# data, every one of them is code (X), and .rodata is never among them.
executable_segment_sections() { # facts
    awk '$1 == "section" { flags[$2] = $3 }
        $1 == "segment" && $3 == "LOAD" && $4 ~ /E/ { code[$2] = 1 }
        $1 == "maps" && code[$2] { for (i = 3; i <= NF; i++) print $i, flags[$i] }' <<<"$1"
}

# Whether the first LOAD segment holds the section.
first_load_holds() { # section facts
    awk -v section="$1" 'BEGIN { first = -1 }
        $1 == "segment" && $3 == "LOAD" && first < 0 { first = $2 }
        $1 == "maps" && $2 == first { for (i = 3; i <= NF; i++) if ($i == section) found = 1 }
        END { exit !found }' <<<"$2"
}

# For hardened: fails unless the facts have a line matching the pattern,
# or with "not" before it, unless they have none.
facts_show() { # [not] pattern
    if [ "$1" = not ]; then
        ! grep -E "$2" <<<"$facts" || fail "$executable: $property claimed, but readelf shows the fact above"
    else
        grep -qE "$1" <<<"$facts" || fail "$executable: $property claimed, but readelf shows no fact matching $1"
    fi
}

# Each property that configure says it applied, as readelf's fields show
# it: static-pie (ELF type DYN, no interpreter, no library), pie, static,
# separate-code (a LOAD of code, nothing in it but code), read-only-first
# (three LOADs: headers and read-only data, code, data), relro, bind-now
# and stack-protector (where the file still has its symbols). That the
# RELRO range is read-only at run time the tests show, on a stopped run.
hardened() { # executable property...
    local executable=$1 facts property sections
    facts=$(elf_facts "$executable")
    for property in "${@:2}"; do
        case $property in
        static-pie) facts_show '^type DYN$' && facts_show not '^(segment [0-9]+ INTERP |needed )' ;;
        pie) facts_show '^type DYN$' && facts_show '^segment [0-9]+ INTERP ' ;;
        static) facts_show '^type EXEC$' && facts_show not '^(segment [0-9]+ INTERP |needed )' ;;
        separate-code)
            sections=$(executable_segment_sections "$facts")
            [ -n "$sections" ] || fail "$executable: $property claimed, but no LOAD segment holds code"
            ! grep -v -E '^[^ ]+ [A-Z]*X[A-Z]*$' <<<"$sections" ||
                fail "$executable: $property claimed, but the sections above, not code, are in a segment of code"
            ;;
        read-only-first)
            if [ "$(grep -c -E '^segment [0-9]+ LOAD ' <<<"$facts")" != 3 ] || ! first_load_holds .rodata "$facts"; then
                fail "$executable: $property claimed, but readelf shows no three LOAD segments, .rodata in the first"
            fi
            ;;
        relro) facts_show '^segment [0-9]+ GNU_RELRO ' ;;
        bind-now) facts_show '^flag (BIND_NOW|NOW)$' ;;
        stack-protector)
            # A stripped file keeps no symbol to show it.
            if grep -q '^section \.symtab ' <<<"$facts"; then
                facts_show '^symbol __stack_chk_fail$'
            fi
            ;;
        *) fail "$executable: no check for $property" ;;
        esac
    done
    echo "$executable: readelf shows ${*:2}"
}

# What configure applied to a build folder's rtstamp, as hardened names it.
claimed_hardening() { # folder
    cache_value "$1" RTSTAMP_HARDENING | tr ';' ' '
}

# The tree's rtstamp is hardened as its configure claims.
hardened_as_claimed() { # folder
    # shellcheck disable=SC2046 # one word a property
    hardened "$1/rtstamp" $(claimed_hardening "$1")
}

# A musl executable names no glibc symbol version.
links_no_glibc() { # executable
    ! grep -q -a 'GLIBC_' "$1" || fail "$1 carries glibc symbol versions"
}

# gcc with musl and with glibc, clang with glibc, which cannot use musl's
