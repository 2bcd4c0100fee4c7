#!/usr/bin/env bash
# The audio, zip and picture libraries of tolvex-tracks and tolvex-view for the MinGW-w64
# build: LAME, libFLAC, libsndfile, libzip and libpng, each from its Debian source package (with
# Debian's patches), built static for x86_64-w64-mingw32 into PREFIX. zlib comes from Debian's
# libz-mingw-w64-dev. The sources are fetched with a private apt state under
# PREFIX/../windows-libs-src, so that the machine's own apt configuration is left as it is.
#   cmake/windows-libs.sh PREFIX TOOLCHAIN
set -euo pipefail
prefix="$1"
toolchain="$2"
if [[ -f "$prefix/.built-with-png" && -d "$prefix/licences" ]]; then exit 0; fi
work="$(dirname "$prefix")/windows-libs-src"
host=x86_64-w64-mingw32
jobs="$(nproc)"
mkdir -p "$prefix" "$work"

# The archive the machine installs from, as a deb-src entry of its own.
uri="$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)"
uri="${uri:-http://deb.debian.org/debian}"
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources"
cat >"$apt_dir/sources/src.sources" <<EOF
Types: deb-src
URIs: $uri
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o "Debug::NoLocking=1")
apt-get "${apt_options[@]}" update >"$work/apt-update.log" 2>&1
cd "$work"
for package in lame flac libsndfile libzip libpng1.6; do
  if ! ls -d "$work/$package"-*/ >/dev/null 2>&1; then
    apt-get "${apt_options[@]}" source --download-only "$package" >"$work/$package-fetch.log" 2>&1
    dpkg-source --no-check -x "$(ls "$work/$package"_*.dsc | head -n 1)" >"$work/$package-unpack.log" 2>&1
  fi
done
source_of() { ls -d "$work/$1"-*/ | head -n 1; }

cmake_build() {  # NAME SOURCE OPTIONS...
  local name="$1" source="$2"
  shift 2
  cmake -S "$source" -B "$work/build-$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$work/$name-configure.log" 2>&1
  cmake --build "$work/build-$name" -j "$jobs" >"$work/$name-build.log" 2>&1
  cmake --install "$work/build-$name" >"$work/$name-install.log" 2>&1
}

# LAME: autotools, the library alone, optimised as Debian builds it (-O2; its configure adds
# nothing of its own when CFLAGS is set, and with CFLAGS empty it compiled without optimisation:
# 3.8 times Linux's time for the same MP3s).
(cd "$(source_of lame)" &&
 ./configure --host="$host" --prefix="$prefix" --enable-static --disable-shared \
             --disable-frontend --disable-gtktest --disable-decoder \
             CC="$host-gcc-posix" CFLAGS="-O2" >"$work/lame-configure.log" 2>&1 &&
 make -j "$jobs" >"$work/lame-build.log" 2>&1 && make install >"$work/lame-install.log" 2>&1)
# LAME installs no pkg-config file: one for it.
mkdir -p "$prefix/lib/pkgconfig"
cat >"$prefix/lib/pkgconfig/lame.pc" <<EOF
prefix=$prefix
Name: lame
Description: the LAME MP3 encoder library
Version: 3.100
Libs: -L\${prefix}/lib -lmp3lame
Cflags: -I\${prefix}/include
EOF

cmake_build flac "$(source_of flac)" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
            -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF
cmake_build sndfile "$(source_of libsndfile)" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
            -DBUILD_TESTING=OFF -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF \
            -DINSTALL_MANPAGES=OFF -DBUILD_REGTEST=OFF
cmake_build png "$(source_of libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
            -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON
cmake_build zip "$(source_of libzip)" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
            -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
            -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_COMMONCRYPTO=OFF -DBUILD_TOOLS=OFF \
            -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DBUILD_OSSFUZZ=OFF
# The licences of what is linked in, each package's own texts and its Debian copyright file, and
# where its source comes from: LAME and libsndfile are LGPL, and a static build carries them.
licences="$prefix/licences"
rm -rf "$licences"
mkdir -p "$licences"
{
  echo "The Windows programs link these libraries statically, each built unchanged (with"
  echo "Debian's patches) from its Debian source package by cmake/windows-libs.sh of tolvex's"
  echo "source: the same sources are at $uri, suite $suite, and rebuilding them with that"
  echo "script relinks the programs with any version of them."
  echo
} >"$licences/README.txt"
for package in lame flac libsndfile libzip libpng1.6; do
  source="$(source_of "$package")"
  mkdir -p "$licences/$package"
  cp "$source/debian/copyright" "$licences/$package/copyright"
  for text in COPYING COPYING.LGPL COPYING.GPL COPYING.Xiph COPYING.FDL LICENSE; do
    if [[ -f "$source/$text" ]]; then cp "$source/$text" "$licences/$package/$text"; fi
  done
  echo "$package: $(basename "$(ls "$work/$package"_*.dsc | head -n 1)" .dsc)" >>"$licences/README.txt"
done
mkdir -p "$licences/zlib"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$licences/zlib/copyright"
echo "zlib: Debian's libz-mingw-w64-dev" >>"$licences/README.txt"
touch "$prefix/.built-with-png"
