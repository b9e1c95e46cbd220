#!/usr/bin/env bash
# tavrin-cli.exe under Wine against psu-sim behind a COM port: ./test --windows sets the scene
# (the Wine prefix maps TAVRIN_SIM_COM_PORT to TAVRIN_SIM_LINK) and runs this ("windows" label).
# Exit 77: run outside that scene, skipped.
set -u
psu_sim=$1
for name in TAVRIN_WINDOWS_CLI TAVRIN_SIM_LINK TAVRIN_SIM_COM_PORT; do
  if [ -z "${!name:-}" ]; then
    echo "skipped: $name is not set (./test --windows runs this test)"
    exit 77
  fi
done
work=$(mktemp -d)
sim_pid=""
serve_pid=""
cleanup() {
  for pid in $serve_pid $sim_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

rm -f "$TAVRIN_SIM_LINK"
"$psu_sim" --float-order 2 --link "$TAVRIN_SIM_LINK" --log "$work/sim.log" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [ -e "$TAVRIN_SIM_LINK" ] && break
  sleep 0.05
done
[ -e "$TAVRIN_SIM_LINK" ] || { echo "FAIL: psu-sim did not start"; exit 1; }

failures=0
# A pty has no modem lines: the preload answers Wine's requests for them.
wine_cli() { LD_PRELOAD="${TAVRIN_WINE_PRELOAD:-}" wine "$TAVRIN_WINDOWS_CLI" "$@" 2>"$work/err"; }
cli() { wine_cli --port "$TAVRIN_SIM_COM_PORT" "$@"; }
expect() { # name, expected exit code, expected output, then the command
  local name=$1 code=$2 want=$3
  shift 3
  local got status
  "$@" >"$work/out"
  status=$?
  got=$(tr -d '\r' <"$work/out")
  if [ "$status" != "$code" ] || [ "$got" != "$want" ]; then
    echo "FAIL: $name: exit $status, output '$got' (wanted exit $code, '$want'); stderr: $(cat "$work/err")"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

expect "identification" 0 "TAVRIN PSU-SIM V1.0 SN:00000001" cli get idn
expect "set and read back" 0 "5.00" cli set voltage 5 output on get voltage
expect "Modbus read, byte order 2" 0 "5.00" cli --modbus --order 2 get set-voltage
expect "a value above the limit is refused" 6 "" cli set voltage 75
expect "no such port" 3 "" wine_cli --port COM42 get voltage

# This build has no MQTT client: --help does not offer it, and serve --mqtt says why it refuses.
wine_cli --help | tr -d '\r' >"$work/help"
if grep -q -- '\[--mqtt' "$work/help" || ! grep -q -- '--mqtt and its options: not in this build' "$work/help"; then
  echo "FAIL: --help offers MQTT in a build without it"
  failures=$((failures + 1))
fi
expect "serve --mqtt refused" 2 "" wine_cli serve --mqtt 127.0.0.1
grep -q "serve: --mqtt: this build has no MQTT client" "$work/err" ||
  { echo "FAIL: serve --mqtt: $(cat "$work/err")"; failures=$((failures + 1)); }

# The network face under Wine: serve answers lxi-tools on this side of the loopback.
LD_PRELOAD="${TAVRIN_WINE_PRELOAD:-}" wine "$TAVRIN_WINDOWS_CLI" --port "$TAVRIN_SIM_COM_PORT" \
  serve --scpi 127.0.0.1:0 2>"$work/serve.err" &
serve_pid=$!
scpi_port=""
for _ in $(seq 600); do
  grep -q "serving" "$work/serve.err" 2>/dev/null &&
    scpi_port=$(grep -o 'scpi listening on 127.0.0.1:[0-9]*' "$work/serve.err" | grep -o '[0-9]*$')
  [ -n "$scpi_port" ] && break
  sleep 0.1
done
if [ -z "$scpi_port" ]; then
  echo "FAIL: serve did not start: $(cat "$work/serve.err")"
  failures=$((failures + 1))
else
  got=$(timeout 30 lxi scpi --address 127.0.0.1 --port "$scpi_port" --raw "VOLT?")
  if [ "$got" = "5.00" ]; then
    echo "ok: serve answers VOLT? over the SCPI socket"
  else
    echo "FAIL: serve answered '$got' to VOLT?; log: $(cat "$work/serve.err")"
    failures=$((failures + 1))
  fi
fi
kill "$serve_pid" 2>/dev/null
wait "$serve_pid" 2>/dev/null
serve_pid=""

# What went on the line: the text commands whole, nothing of the refused value.
log=$(cat "$work/sim.log")
for want in "56 53 45 54 31 3A 35 2E 30 30 0A" "4F 55 54 31 0A" "2A 49 44 4E 3F 0A"; do
  grep -q "RX.*$want" <<<"$log" || { echo "FAIL: $want not on the line"; failures=$((failures + 1)); }
done
if grep -q "37 35" <<<"$log"; then
  echo "FAIL: the refused value reached the line"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
