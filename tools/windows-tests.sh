#!/usr/bin/env bash
# ./test --windows: cross-builds the program, the core and their tests for Windows in build-win/
# (mingw-w64 and the prebuilt Qt for it) and runs them under Wine on a private X server:
#   1. the cross-built tests (ctest in build-win/), against a COM port that the Wine prefix maps to
#      a pseudo-terminal whose far end a Linux program of ours holds (tests/support/far_end.cpp);
#      among them the check of the Windows zip, which leaves it unpacked;
#   2. the Linux-side end-to-end test of the Windows program (ctest -L windows in build/): the
#      program from the unpacked zip under Wine, against psu-sim behind a second COM port.
# Everything it starts is stopped again, also on failure. Extra arguments go to the first ctest;
# with --bench first, the Win32 serial benchmark (bench/windows) runs in the same set-up instead.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-win"
wine_dir="$build/wine"
qt_dir=/opt/qt6-mingw
qt_archive="$root/../shared/toolchains/qt6.4.2-mingw-w64-x86_64.tar.xz"
com_port=COM5 # the far end of the Win32 layers' tests
sim_port=COM6 # psu-sim, for the end-to-end test
started=$(date +%s%N)
# Seconds since a `date +%s%N` stamp, to one decimal.
since() { local ms=$((($(date +%s%N) - $1) / 1000000)); printf '%d.%d' $((ms / 1000)) $((ms % 1000 / 100)); }

bench=""
if [ "${1:-}" = "--bench" ]; then
  bench=1
  shift
fi

"$root/tools/setup.sh" --packages windows
if [ ! -x "$qt_dir/bin/qt-cmake" ]; then
  [ -f "$qt_archive" ] || { echo "no Qt for Windows: $qt_archive is missing" >&2; exit 1; }
  tar -C "$(dirname "$qt_dir")" -xf "$qt_archive"
fi
# The Linux build: psu-sim, the far end, the modem-line shim and the end-to-end test that drives
# the Windows program.
"$root/tools/setup.sh" "$root/build"

mkdir -p "$wine_dir"
export WINEPREFIX="$wine_dir/prefix" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installers: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY

far_end_pid=""
xvfb_pid=""
server_started=""
cleanup() {
  if [ -n "$server_started" ]; then
    wineserver -k 2>/dev/null || true
  fi
  for pid in $far_end_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

# The Linux side, from build/: the far end, and the modem-line shim (a pty refuses TIOCMGET and
# TIOCMBIS, which Wine's serial layer issues; see the shim's header).
far_end="$root/build/bin/far_end"
shim="$root/build/bin/modem_lines_shim.so"

# Cross build, with Qt's toolchain file chained to ours.
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$qt_dir/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" -DQT_HOST_PATH=/usr
fi
cmake --build "$build" -j 2

# One X server for every Wine program of the run (Wine's X11 driver; no window manager).
display_fd_file="$wine_dir/display"
exec {display_fd}>"$display_fd_file"
Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null &
xvfb_pid=$!
exec {display_fd}>&-
for _ in $(seq 150); do [ -s "$display_fd_file" ] && break; sleep 0.1; done
[ -s "$display_fd_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_fd_file")"

# The far end: a pty behind a link that stays put while the pty behind it is replaced.
rm -f "$wine_dir/far_end.port"
"$far_end" "$wine_dir/com-link" "$wine_dir/far_end.port" 2>"$wine_dir/far_end.log" &
far_end_pid=$!
for _ in $(seq 100); do [ -s "$wine_dir/far_end.port" ] && break; sleep 0.05; done
[ -s "$wine_dir/far_end.port" ] || { echo "far end did not start" >&2; exit 1; }

# The prefix, made once and kept in build-win/: the two COM ports mapped to their links (Wine's
# mount manager then lists them under SERIALCOMM too), and Wine's windows not left to a window
# manager: there is none on this X server, and without one Wine would never restack or focus a
# window it activates.
ready_mark="$WINEPREFIX/.tavrin-ready"
ports="$com_port $wine_dir/com-link $sim_port $wine_dir/sim-link unmanaged"
if [ ! -f "$ready_mark" ] || [ "$(cat "$ready_mark")" != "$ports" ]; then
  prefix_started=$(date +%s%N)
  if [ ! -d "$WINEPREFIX" ]; then
    wineboot -i >/dev/null 2>&1 </dev/null
    wineserver -w
  fi
  for port in "$com_port=$wine_dir/com-link" "$sim_port=$wine_dir/sim-link"; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "${port%%=*}" /t REG_SZ /d "${port#*=}" /f \
      >/dev/null 2>&1 </dev/null
  done
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 </dev/null
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  echo "$ports" >"$ready_mark"
  echo "Wine prefix prepared in $(since "$prefix_started") s"
fi

# One wineserver for the whole run, and Wine's services and desktop started outside ctest: they
# would otherwise hold ctest's output pipes open after every test.
wineserver -p 2>"$wine_dir/wineserver.log" </dev/null
server_started=1
wine cmd /c exit >/dev/null 2>&1 </dev/null

export TAVRIN_FAR_END_PORT TAVRIN_COM_PORT=$com_port TAVRIN_MODEM_LINES="$wine_dir/modem-lines"
TAVRIN_FAR_END_PORT=$(cat "$wine_dir/far_end.port")
rm -f "$TAVRIN_MODEM_LINES"
status=0
if [ -n "$bench" ]; then
  LD_PRELOAD="$shim" wine "$build/bin/serial_bench_win32.exe" "$@" || status=$?
  echo "Windows step: $(since "$started") s"
  exit $status
fi

tests_started=$(date +%s%N)
# Wine now and then fails to start a program at all (no output, a failure within milliseconds):
# a second try tells such a launch from a failing test, which fails both times.
(cd "$build" && LD_PRELOAD="$shim" ctest --output-on-failure --repeat until-pass:2 "$@") ||
  status=$?
echo "Windows tests under Wine: $(since "$tests_started") s"

# The end-to-end test runs the program from the unpacked zip when the packaging test made it.
program="$build/packaging-test/zip/tavrin-assistant-1.0-windows-x64/tavrin-assistant.exe"
[ -f "$program" ] && [ ! "$build/bin/tavrin-assistant.exe" -nt "$program" ] ||
  program="$build/bin/tavrin-assistant.exe"
e2e_started=$(date +%s%N)
(cd "$root/build" &&
  TAVRIN_WINDOWS_PROGRAM="$program" TAVRIN_WINDOWS_CLI="$build/bin/tavrin-cli.exe" \
    TAVRIN_WINE_PRELOAD="$shim" TAVRIN_SIM_COM_PORT=$sim_port \
    TAVRIN_SIM_LINK="$wine_dir/sim-link" ctest --output-on-failure -L windows) || status=$?
echo "Windows program end to end: $(since "$e2e_started") s"
echo "Windows step: $(since "$started") s"
exit $status
