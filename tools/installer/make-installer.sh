#!/bin/sh
# Makes the self-contained installer of one version: the installer script
# (installer-head.sh) followed by a gzip'd tar of the program, its libraries of
# our own (the web process extension), the icons, the uninstaller and the
# table of the Debian packages that hold each library the program needs.
#
#   make-installer.sh --version VERSION --program PROGRAM [--library LIBRARY]...
#                     --icons ICON_FOLDER --out INSTALLER [--package-table TABLE]
#
# A library under the program's folder keeps its place relative to the
# program; any other goes next to it. TABLE ("soname package" lines) replaces
# the table otherwise read from ldd and dpkg on this machine.
set -eu

here=$(cd "$(dirname -- "$0")" && pwd)
version=''
program=''
icons=''
output=''
table=''
libraries=''
nl='
'

usage() {
    sed -n '7,8p' "$0" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case $1 in
        --version) version=$2 ;;
        --program) program=$2 ;;
        --library) libraries=$libraries$2$nl ;;
        --icons) icons=$2 ;;
        --out) output=$2 ;;
        --package-table) table=$2 ;;
        *) usage ;;
    esac
    shift 2
done
[ -n "$version" ] && [ -n "$program" ] && [ -n "$icons" ] && [ -n "$output" ] || usage
# The version goes into file names and the script unquoted by sed.
case $version in
    *[!0-9A-Za-z.+-]* | '') echo "make-installer: not a version: $version" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
package=$work/goi
mkdir -p "$package/bieu-tuong"

cp -- "$program" "$package/ondessa"
program_folder=$(cd "$(dirname -- "$program")" && pwd)
printf '%s' "$libraries" | while IFS= read -r library; do
    [ -n "$library" ] || continue
    absolute=$(cd "$(dirname -- "$library")" && pwd)/$(basename -- "$library")
    case $absolute in
        "$program_folder"/*) place=${absolute#"$program_folder"/} ;;
        *) place=$(basename -- "$absolute") ;;
    esac
    mkdir -p "$package/$(dirname -- "$place")"
    cp -- "$absolute" "$package/$place"
done
for size in 32 128 256; do
    cp -- "$icons/${size}x$size.png" "$package/bieu-tuong/"
done
cp -- "$here/uninstaller.sh" "$package/go-cai-dat"
chmod 755 "$package/ondessa" "$package/go-cai-dat"
printf '%s\n' "$version" >"$package/phien-ban"

# Which package holds each library the program loads, for the one apt-get
# line the installer prints when some are missing on the user's machine.
if [ -n "$table" ]; then
    cp -- "$table" "$package/thu-vien-can"
else
    find "$package" -type f \( -name ondessa -o -name '*.so' -o -name '*.so.*' \) -exec env LC_ALL=C ldd {} \; |
        sed -n 's/^[[:space:]]*\([^[:space:]]*\) => \(\/[^[:space:]]*\) .*$/\1 \2/p' | sort -u >"$work/loaded"
    # dpkg knows a file under the name it was packaged with, /lib or /usr/lib.
    while read -r soname path; do
        real=$(readlink -f -- "$path")
        for candidate in "$path" "$real" "/usr$path" "${path#/usr}" "/usr$real" "${real#/usr}"; do
            printf '%s %s\n' "$soname" "$candidate"
        done
    done <"$work/loaded" >"$work/candidates"
    # One dpkg call for all: "package:arch: /path" becomes "/path package".
    # shellcheck disable=SC2046
    dpkg -S $(cut -d' ' -f2 "$work/candidates" | sort -u) 2>/dev/null |
        sed -n 's/^\([^:, ]*\)[^ ]*: \(\/.*\)$/\2 \1/p' >"$work/owners" || true
    awk 'NR == FNR { if (!($1 in owner)) owner[$1] = $2; next }
         !($1 in found) && ($2 in owner) { print $1, owner[$2]; found[$1] = 1 }' \
        "$work/owners" "$work/candidates" | sort -u >"$package/thu-vien-can"
    cut -d' ' -f1 "$work/loaded" | sort -u | while read -r soname; do
        grep -q "^$soname " "$package/thu-vien-can" ||
            echo "make-installer: warning: no Debian package holds $soname" >&2
    done
fi

# Reproducible: the same inputs give the same installer, hence the same signature.
epoch=${SOURCE_DATE_EPOCH:-0}
(cd "$package" && tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -cf - .) |
    gzip -n -6 >"$work/payload"

sed -e "s/@PHIEN_BAN@/$version/" -e 's/@DO_DAI_DAU@/0000000000/' "$here/installer-head.sh" >"$work/header"
length=$(wc -c <"$work/header")
# Same width as the placeholder, so the length does not change.
sed -i "s/^header_length=0000000000\$/header_length=$(printf '%010d' "$length")/" "$work/header"
[ "$(wc -c <"$work/header")" -eq "$length" ] || { echo "make-installer: header length changed" >&2; exit 1; }

cat "$work/header" "$work/payload" >"$work/installer"
chmod 755 "$work/installer"
mv -f -- "$work/installer" "$output"
