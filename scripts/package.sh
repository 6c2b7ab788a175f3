#!/usr/bin/env bash
# Builds the console's Debian package from the install layout of a build tree.
# Usage: package.sh [--no-build] [build-dir [output-dir]]
#   build-dir   a configured build tree (default: build)
#   output-dir  where the .deb goes (default: <build-dir>/package)
# Builds the console's targets first unless --no-build is given. Prints the
# package's path as its last line. Needs dpkg-dev (dpkg-shlibdeps); the
# package's own data comes from packaging/deb/.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

build=1
if [ "${1:-}" = "--no-build" ]; then
  build=0
  shift
fi
build_dir=$(realpath "${1:-build}")
out_dir=${2:-$build_dir/package}
mkdir -p "$out_dir"
out_dir=$(realpath "$out_dir")
deb_dir=$source_dir/packaging/deb

[ -f "$build_dir/CMakeCache.txt" ] || { echo "package.sh: $build_dir is not a configured build tree" >&2; exit 2; }
if [ "$build" = 1 ]; then
  cmake --build "$build_dir" --target console
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || { echo "package.sh: no project version in $build_dir" >&2; exit 2; }
arch=$(dpkg --print-architecture)
name=zelkova

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage

# The install layout, stripped, owned by root whoever builds.
DESTDIR=$stage cmake --install "$build_dir" --strip >/dev/null
# Debian 12 keeps system units below /lib (its /usr merge is not complete).
if [ -d "$stage/usr/lib/systemd/system" ]; then
  mkdir -p "$stage/lib/systemd"
  mv "$stage/usr/lib/systemd/system" "$stage/lib/systemd/system"
  rmdir --ignore-fail-on-non-empty "$stage/usr/lib/systemd" "$stage/usr/lib"
fi
doc=$stage/usr/share/doc/$name
install -d "$doc" "$stage/usr/share/lintian/overrides"
install -m 0644 "$deb_dir/copyright" "$doc/copyright"
sed "s/@VERSION@/$version/" "$deb_dir/changelog" | gzip -9n >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"
install -m 0644 "$deb_dir/lintian-overrides" "$stage/usr/share/lintian/overrides/$name"
# Directories 0755 and no group or other write bits anywhere.
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -perm /022 -exec chmod go-w {} +

# Run-time dependencies of the programs and libraries, plus the PAM modules
# that the PAM service names.
elves=()
while IFS= read -r -d '' f; do
  if head -c 4 "$f" | grep -q 'ELF'; then elves+=("$f"); fi
done < <(find "$stage" -type f -print0)
mkdir -p "$work/shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" >"$work/shlibs/debian/control"
shlibs=$(cd "$work/shlibs" && dpkg-shlibdeps -O -l"$stage/opt/tarvek/lib" "${elves[@]}" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
depends="$shlibs, libpam-modules, libpam-runtime, init-system-helpers (>= 1.54~)"

control=$stage/DEBIAN
install -d -m 0755 "$control"
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" \
  -e "s/@DEPENDS@/$depends/" "$deb_dir/control.in" >"$control/control"
# Every file below /etc is the administrator's: a conffile.
(cd "$stage" && find etc -type f | sort | sed 's|^|/|') >"$control/conffiles"
for script in postinst prerm postrm; do
  install -m 0755 "$deb_dir/$script" "$control/$script"
done
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
  xargs -0 md5sum) >"$control/md5sums"
chmod 0644 "$control/control" "$control/conffiles" "$control/md5sums"

deb=$out_dir/${name}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
