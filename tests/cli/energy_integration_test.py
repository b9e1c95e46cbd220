#!/usr/bin/env python3
"""tavrin-cli monitor against psu-sim: the energy and charge it records agree with an integration
of the CSV done here, independently, and with the physics of the simulated load.

- A battery on charge (text commands): the simulated battery's EMF is V - I*RI at every row, and
  its charge follows from the EMF, so the charge delivered between two rows is known from the
  physics alone. Recorded charge within 1.5 % of it (the volts' two decimals limit this).
- A constant 6 ohm load at 12 V (Modbus): 2 A and 24 W, so charge and energy are the known time
  times 2 A and 24 W, to the rounding of the columns (six decimals, the seconds' millisecond).

Usage: energy_integration_test.py TAVRIN_CLI PSU_SIM
"""
import csv
import os
import subprocess
import sys
import tempfile

CLI, SIM = sys.argv[1], sys.argv[2]
GAP_INTERVALS = 3.5  # readings further apart are not joined
failures = []


def check(name, ok, detail):
    print(("ok   " if ok else "FAIL ") + name + ": " + detail)
    if not ok:
        failures.append(name)


def run(sim_args, cli_args, interval, count):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "run.csv")
        sim = subprocess.Popen([SIM] + sim_args, stdout=subprocess.PIPE, text=True)
        try:
            line = sim.stdout.readline()
            assert line.startswith("port: "), line
            port = line.split(" ", 1)[1].strip()
            out = subprocess.run(
                [CLI, "--port", port] + cli_args +
                ["monitor", "--interval", str(interval), "--count", str(count), "--csv", path],
                capture_output=True, text=True, timeout=120)
            assert out.returncode == 0, out.stderr
            with open(path, newline="") as f:
                rows = list(csv.DictReader(f))
            return rows, out.stdout.splitlines()
        finally:
            sim.terminate()
            sim.wait()


def integrate(rows, interval):
    """Trapezoids of I and P over the seconds column; rows too far apart are a gap."""
    ah = wh = known = 0.0
    pairs = []  # (earlier row, later row) of each joined interval
    for a, b in zip(rows, rows[1:]):
        dt = float(b["seconds"]) - float(a["seconds"])
        if dt > GAP_INTERVALS * interval:
            continue
        ah += (float(a["current_A"]) + float(b["current_A"])) / 2 * dt / 3600
        wh += (float(a["power_W"]) + float(b["power_W"])) / 2 * dt / 3600
        known += dt
        pairs.append((a, b))
    return ah, wh, known, pairs


def recorded_matches_csv(name, rows, lines, interval):
    ah, wh, known, pairs = integrate(rows, interval)
    last = rows[-1]
    rec_ah, rec_wh = float(last["charge_Ah"]), float(last["energy_Wh"])
    # The totals have six decimals. The program integrates over its clock; the seconds column is
    # rounded to the millisecond, and over joined rows the sum of the intervals comes down to the
    # two ends: at most a millisecond at the largest value.
    ah_tol = 1e-6 + max(float(r["current_A"]) for r in rows) * 0.001 / 3600
    wh_tol = 1e-6 + max(float(r["power_W"]) for r in rows) * 0.001 / 3600
    check(name + " charge = CSV integral", abs(rec_ah - ah) <= ah_tol,
          "recorded %.6f Ah, integrated %.6f Ah, diff %.2e (%.2f %%), tolerance %.1e" %
          (rec_ah, ah, rec_ah - ah, (rec_ah - ah) / ah * 100, ah_tol))
    check(name + " energy = CSV integral", abs(rec_wh - wh) <= wh_tol,
          "recorded %.6f Wh, integrated %.6f Wh, diff %.2e (%.3f %%), tolerance %.1e" %
          (rec_wh, wh, rec_wh - wh, (rec_wh - wh) / wh * 100, wh_tol))
    # Standard output ends each line with the same totals.
    fields = lines[-1].split()
    check(name + " printed totals", fields[-2:] == [last["energy_Wh"], last["charge_Ah"]],
          lines[-1])
    return rec_ah, rec_wh, known, pairs


def battery():
    capacity, ri, v0, v1 = 0.01, 0.5, 10.0, 13.0
    interval = 0.2
    rows, lines = run(["--load-profile", "battery:%g,%g,%g,%g" % (capacity, ri, v0, v1)],
                      ["set", "voltage", "12", "set", "current", "2", "output", "on"],
                      interval, 60)
    rec_ah, _, known, pairs = recorded_matches_csv("battery", rows, lines, interval)

    def charge_of(row):  # what the battery holds, from its EMF
        emf = float(row["voltage_V"]) - float(row["current_A"]) * ri
        return (emf - v0) / (v1 - v0) * capacity

    physics = sum(charge_of(b) - charge_of(a) for a, b in pairs)
    modes = {r["mode"] for r in rows}
    check("battery went from CC to CV", modes == {"CC", "CV"}, str(sorted(modes)))
    rel = (rec_ah - physics) / physics
    check("battery charge = physics", abs(rel) <= 0.015,
          "recorded %.6f Ah, battery took %.6f Ah over %.1f s known, %+.2f %%" %
          (rec_ah, physics, known, rel * 100))


def constant_load():
    interval = 0.1
    rows, lines = run(["--load-ohms", "6", "--float-order", "1"],
                      ["--modbus", "--order", "1", "set", "voltage", "12", "set", "current", "3",
                       "output", "on"], interval, 50)
    rec_ah, rec_wh, known, _ = recorded_matches_csv("constant", rows, lines, interval)
    check("constant load is 12 V 2 A", all(r["current_A"] == "2.000" for r in rows),
          rows[0]["current_A"])
    # The same millisecond of the seconds column as above.
    check("constant charge = 2 A x time", abs(rec_ah - 2.0 * known / 3600) <= 1e-6 + 2.0 * 0.001 / 3600,
          "recorded %.6f Ah, 2 A over %.3f s = %.6f Ah" % (rec_ah, known, 2.0 * known / 3600))
    check("constant energy = 24 W x time",
          abs(rec_wh - 24.0 * known / 3600) <= 1e-6 + 24.0 * 0.001 / 3600,
          "recorded %.6f Wh, 24 W over %.3f s = %.6f Wh" % (rec_wh, known, 24.0 * known / 3600))


battery()
constant_load()
sys.exit(1 if failures else 0)
