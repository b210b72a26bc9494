#!/bin/sh
# Fetches the XML files that real programs ship, for the benchmark: each comes out of its Debian
# package, downloaded with `apt-get download` (no root needed) and unpacked with dpkg-deb, never
# installed. Usage: fetch_real_files.sh DIR. The files land in DIR/files/ and stay there as a
# cache; a package that cannot be reached is skipped with a message and the benchmark runs
# without its file.
set -u
dir=${1:?usage: fetch_real_files.sh DIR}
mkdir -p "$dir/files" "$dir/debs"

# package  path in the package  file name in DIR/files (a path ending in .gz is unpacked);
# bench/MEASUREMENTS.md says what shape each file has
list='libgtk-3-dev /usr/share/gir-1.0/Gtk-3.0.gir Gtk-3.0.gir
libvulkan-dev /usr/share/vulkan/registry/vk.xml vk.xml
shared-mime-info /usr/share/mime/packages/freedesktop.org.xml freedesktop.org.xml
xkb-data /usr/share/X11/xkb/rules/evdev.xml evdev.xml
libwayland-dev /usr/share/wayland/wayland.xml wayland.xml
scribus-data /usr/share/scribus/templates/cover4/cover4.sla.gz cover4.sla
iso-flags-svg /usr/share/iso-flags-svg/country-4x3/rs.svg rs.svg
libreoffice-common /usr/lib/libreoffice/share/.registry/main.xcd main.xcd
unicode-cldr-core /usr/share/unicode/cldr/common/annotations/ja.xml annotations-ja.xml'

echo "$list" | while read -r package path name; do
  [ -s "$dir/files/$name" ] && continue
  debs="$dir/debs/$package"
  rm -rf "$debs" && mkdir -p "$debs"
  if ! (cd "$debs" && apt-get download -q "$package" >/dev/null 2>&1); then
    echo "bench: $package cannot be downloaded; $name is left out (apt-get update may help)"
    continue
  fi
  if ! dpkg-deb -x "$debs"/*.deb "$debs/root" || [ ! -s "$debs/root$path" ]; then
    echo "bench: $package holds no $path; $name is left out"
    continue
  fi
  case "$path" in
    *.gz) gzip -dc "$debs/root$path" > "$dir/files/$name.part" ;;
    *) cp "$debs/root$path" "$dir/files/$name.part" ;;
  esac && mv "$dir/files/$name.part" "$dir/files/$name"
  rm -rf "$debs"
done
exit 0
