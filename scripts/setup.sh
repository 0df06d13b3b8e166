# Sourced by the other scripts: installs the Debian packages the build and the tests need
# when they are missing (with TUFLASH_WANT_CLANG=1 also clang, its fuzzer runtime and
# clang-tidy), and sets JOBS.
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
command -v objcopy >/dev/null 2>&1 || need+=(binutils)
command -v python3 >/dev/null 2>&1 || need+=(python3)
command -v srec_cat >/dev/null 2>&1 || need+=(srecord)
command -v man >/dev/null 2>&1 || need+=(man-db)
[ -x /usr/bin/time ] || need+=(time)  # bench/many_units.py
command -v dpkg-shlibdeps >/dev/null 2>&1 || need+=(dpkg-dev)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/sqlite3.h ] || need+=(libsqlite3-dev)  # the record store (--db)
[ -f /usr/include/postgresql/libpq-fe.h ] || need+=(libpq-dev)
ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 || need+=(postgresql)  # the store tests' server
if [ "${TUFLASH_WANT_CLANG:-0}" = 1 ]; then
  command -v clang++ >/dev/null 2>&1 || need+=(clang)
  command -v clang-tidy >/dev/null 2>&1 || need+=(clang-tidy)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    need+=(libclang-rt-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi
JOBS=$(nproc 2>/dev/null || echo 2)
[ "$JOBS" -gt 8 ] && JOBS=8
