#!/usr/bin/env python3
"""Three benches on one machine, watched by the engines a lab runs, all on loopback.

Each bench is psu-sim on its pseudo-terminal with a different resistive load, and
`tavrin-cli serve --metrics ... --mqtt ...` in front of it. A real Mosquitto broker and a real
Prometheus server are started here, with a scrape config and a copy of the shipped rules (the
link-down alert's `for:` shortened) written here. Checked:

- Prometheus has the three targets up.
- increase(tavrin_energy_joules_total[W]) of each bench agrees within 2 % with an integration,
  done here, of that bench's CSV over the same window.
- mosquitto_sub receives readings from all three; after kill -9 of one bench's serve it receives
  that bench's retained "offline" (the broker's last will), and the other two keep publishing.
- TavrinLinkDown fires for the dead bench, and for no other.

Usage: fleet_test.py TAVRIN_CLI PSU_SIM RULES_YML
"""
import datetime
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

CLI, SIM, RULES = sys.argv[1], sys.argv[2], sys.argv[3]
INTERVAL = 0.1           # the benches' poll interval (10 Hz)
WINDOW = 20              # seconds of the energy comparison
# psu-sim's loads: two resistors at 12 V (24 W, 12 W), and a battery on charge in CV whose
# current falls by about a third over the window (a time constant of a minute). increase()
# extrapolates the rate it sees to the window's edges, which a much faster fall would upset.
LOADS = {"bench-1": ["--load-ohms", "6"], "bench-2": ["--load-ohms", "12"],
         "bench-3": ["--load-profile", "battery:0.1,0.5,10.6,13"]}
VICTIM = "bench-2"
failures = []
processes = []


def check(name, ok, detail):
    print(("ok   " if ok else "FAIL ") + name + ": " + detail, flush=True)
    if not ok:
        failures.append(name)


def wait_for(what, condition, limit):
    """Polls condition() until it gives a true value; fails the run after `limit` seconds."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("timed out after %d s waiting for %s" % (limit, what))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(args, **kwargs):
    process = subprocess.Popen(args, **kwargs)
    processes.append(process)
    return process


def prometheus_get(port, path, **params):
    url = "http://127.0.0.1:%d%s?%s" % (port, path, urllib.parse.urlencode(params))
    with urllib.request.urlopen(url, timeout=10) as reply:
        body = json.load(reply)
    assert body["status"] == "success", body
    return body["data"]


def csv_energy(path, start, end):
    """Joules between two UTC times, by trapezoids of the power column clipped to the window."""
    rows = []
    with open(path) as f:
        next(f)
        for line in f:
            fields = line.rstrip("\n").split(",")
            if len(fields) < 5:
                continue
            t = datetime.datetime.fromisoformat(fields[0]).timestamp()
            rows.append((t, float(fields[4])))
    joules = 0.0
    for (t0, p0), (t1, p1) in zip(rows, rows[1:]):
        a, b = max(t0, start), min(t1, end)
        if b <= a:
            continue
        # The power at the window's edges, on the line between the two readings.
        pa = p0 + (p1 - p0) * (a - t0) / (t1 - t0)
        pb = p0 + (p1 - p0) * (b - t0) / (t1 - t0)
        joules += (pa + pb) / 2 * (b - a)
    covered = rows and rows[0][0] <= start and rows[-1][0] >= end
    return joules, covered


def main(folder):
    for tool in ("mosquitto", "mosquitto_sub", "prometheus"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            print("skipped: %s is not installed" % tool)
            return 77
    mosquitto = shutil.which("mosquitto") or "/usr/sbin/mosquitto"

    broker_port = free_port()
    with open(os.path.join(folder, "mosquitto.conf"), "w") as f:
        f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % broker_port)
    start([mosquitto, "-c", os.path.join(folder, "mosquitto.conf")],
          stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "mosquitto.log"), "w"))
    sub_log = os.path.join(folder, "sub.log")
    # -v: each message after its topic. The subscriber retries until the broker listens.
    sub = None

    def subscribed():
        nonlocal sub
        if sub is not None and sub.poll() is None:
            return True
        sub = start(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker_port), "-v",
                     "-t", "fleet/#"], stdout=open(sub_log, "w"), stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        return sub.poll() is None

    wait_for("mosquitto_sub to connect", subscribed, 30)

    benches = {}
    for name, load in LOADS.items():
        sim = start([SIM] + load, stdout=subprocess.PIPE, text=True)
        line = sim.stdout.readline()
        assert line.startswith("port: "), line
        port = line.split(" ", 1)[1].strip()
        subprocess.run([CLI, "--port", port, "set", "voltage", "12", "set", "current", "3",
                        "output", "on"], check=True, timeout=60)
        metrics_port = free_port()
        csv = os.path.join(folder, name + ".csv")
        serve = start([CLI, "--port", port, "serve", "--metrics", "127.0.0.1:%d" % metrics_port,
                       "--mqtt", "127.0.0.1:%d" % broker_port, "--mqtt-prefix", "fleet/" + name,
                       "--supply-name", name, "--interval", str(INTERVAL), "--csv", csv],
                      stderr=open(os.path.join(folder, name + ".log"), "w"))
        benches[name] = {"serve": serve, "metrics": metrics_port, "csv": csv}

    with open(RULES) as f:
        rules = f.read()
    # The shipped rules wait a minute before a link is called down; the test cannot.
    rules, count = re.subn(r"(alert: TavrinLinkDown\n(?:.*\n)*?\s*for:) 1m", r"\1 2s", rules)
    assert count == 1, "TavrinLinkDown has no 'for: 1m' to shorten"
    with open(os.path.join(folder, "rules.yml"), "w") as f:
        f.write(rules)
    prometheus_port = free_port()
    targets = "\n".join(
        "      - targets: ['127.0.0.1:%d']\n        labels: {supply: %s}" % (b["metrics"], name)
        for name, b in benches.items())
    with open(os.path.join(folder, "prometheus.yml"), "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "rule_files: ['%s']\n"
                "scrape_configs:\n  - job_name: tavrin\n    honor_labels: true\n"
                "    static_configs:\n%s\n" % (os.path.join(folder, "rules.yml"), targets))
    start(["prometheus", "--config.file=" + os.path.join(folder, "prometheus.yml"),
           "--storage.tsdb.path=" + os.path.join(folder, "tsdb"),
           "--web.listen-address=127.0.0.1:%d" % prometheus_port],
          stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "prometheus.log"), "w"))

    def query(expr, at=None):
        params = {"query": expr}
        if at is not None:
            params["time"] = "%.3f" % at
        try:
            return prometheus_get(prometheus_port, "/api/v1/query", **params)["result"]
        except OSError:
            return None

    def targets_up():
        result = query("up") or []
        up = {r["metric"].get("supply"): r["value"][1] for r in result}
        return up if len(up) == 3 and all(v == "1" for v in up.values()) else None

    up = wait_for("three targets up", targets_up, 60)
    check("three targets up", sorted(up) == sorted(LOADS), str(up))

    # A window wholly inside the readings of every bench, ending a little before now so that
    # its last scrape is in.
    begun = time.time()
    wait_for("%d s of readings" % (WINDOW + 3), lambda: time.time() - begun >= WINDOW + 3,
             WINDOW + 10)
    end = time.time() - 2
    increases = query("increase(tavrin_energy_joules_total[%ds])" % WINDOW, end) or []
    by_bench = {r["metric"]["supply"]: float(r["value"][1]) for r in increases}
    for name, bench in benches.items():
        joules, covered = csv_energy(bench["csv"], end - WINDOW, end)
        measured = by_bench.get(name)
        ok = measured is not None and covered and abs(measured - joules) <= 0.02 * joules
        check(name + " increase() = CSV integral within 2 %", ok,
              "PromQL %s J, CSV %.3f J, %s" %
              ("%.3f" % measured if measured is not None else "none", joules,
               "%+.2f %%" % ((measured - joules) / joules * 100) if measured and joules else "-"))

    def readings_seen():
        seen = {}
        with open(sub_log) as f:
            for line in f:
                topic, _, payload = line.partition(" ")
                parts = topic.split("/")
                if len(parts) == 3 and parts[2] == "reading":
                    seen[parts[1]] = seen.get(parts[1], 0) + 1
                    json.loads(payload)
        return seen

    # Figures for the record, not checks: what a scrape costs and how fast readings go out.
    durations = query("scrape_duration_seconds") or []
    print("info scrape time: " + ", ".join(
        "%s %.2f ms" % (r["metric"].get("supply"), float(r["value"][1]) * 1000)
        for r in sorted(durations, key=lambda r: r["metric"].get("supply", ""))), flush=True)
    first = readings_seen()
    time.sleep(5)
    seen = readings_seen()
    print("info MQTT readings per second: " + ", ".join(
        "%s %.1f" % (n, (seen.get(n, 0) - first.get(n, 0)) / 5) for n in sorted(LOADS)),
        flush=True)
    check("mosquitto_sub got readings from all three", sorted(seen) == sorted(LOADS), str(seen))

    def availability():
        with open(sub_log) as f:
            return [l.split()[0].split("/")[1] + " " + l.split()[1] for l in f
                    if l.split()[0].endswith("/availability")]

    before = availability()
    benches[VICTIM]["serve"].send_signal(signal.SIGKILL)
    benches[VICTIM]["serve"].wait()
    check("all three online", sorted(before) == sorted(n + " online" for n in LOADS), str(before))
    wait_for(VICTIM + "'s offline", lambda: VICTIM + " offline" in availability(), 60)
    time.sleep(1)
    check(VICTIM + " offline after kill -9, the others not",
          availability()[len(before):] == [VICTIM + " offline"], str(availability()))
    after_kill = readings_seen()
    others = [n for n in LOADS if n != VICTIM]
    more = wait_for("more readings from the others",
                    lambda: (lambda now: now if all(now.get(n, 0) >= after_kill.get(n, 0) + 10
                                                    for n in others) else None)(readings_seen()),
                    30)
    time.sleep(1)
    final = readings_seen()
    check("the others keep publishing",
          all(more[n] >= after_kill[n] + 10 for n in others) and
          final.get(VICTIM, 0) == after_kill.get(VICTIM, 0),
          "after the kill %s, later %s" % (after_kill, final))

    def alert_firing():
        try:
            alerts = prometheus_get(prometheus_port, "/api/v1/alerts")["alerts"]
        except OSError:
            return None
        firing = [a["labels"].get("supply") for a in alerts
                  if a["labels"].get("alertname") == "TavrinLinkDown" and a["state"] == "firing"]
        return firing or None

    firing = wait_for("TavrinLinkDown to fire", alert_firing, 60)
    check("TavrinLinkDown fires for " + VICTIM + " only", firing == [VICTIM], str(firing))
    return 1 if failures else 0


if __name__ == "__main__":
    folder = tempfile.mkdtemp(prefix="tavrin-fleet-")
    started = time.monotonic()
    code = 1
    try:
        code = main(folder)
    except AssertionError as problem:
        print("FAIL " + str(problem), flush=True)
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if code != 0:
            # What the engines and the benches said, for the failure's reader.
            for name in sorted(os.listdir(folder)):
                if name.endswith(".log") and name != "sub.log":
                    with open(os.path.join(folder, name)) as f:
                        print("--- " + name + "\n" + f.read()[-3000:])
        shutil.rmtree(folder, ignore_errors=True)
    print("fleet test: %.1f s" % (time.monotonic() - started))
    sys.exit(code)
