"""The pipster program at rest: its memory after start-up and its CPU use between two ticks.

    program_idle.py PIPSTER USER PASSWORD IDLE_SECONDS

Inside scripts/mail-servers. Starts PIPSTER headless (offscreen) in a fresh folder whose data.dat has
AutoStart on, the servers at 127.0.0.1, a one-minute interval and no quiet hours, so that it runs its
first cycle at once. Once its CPU time stops rising (the cycle is over), reads VmRSS and VmHWM, then
watches it for IDLE_SECONDS, well within the interval, and prints one JSON object with the CPU seconds
and the context switches it used meanwhile: a program that sleeps uses next to none.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SCRAMBLE_BASE = 587
TICKS = os.sysconf("SC_CLK_TCK")


def scrambled(password):
    groups = ["%03d" % (SCRAMBLE_BASE - byte) for byte in password.encode("latin-1")]
    return "".join(group[digit] for digit in range(3) for group in groups)


def settings_lines(user, password):
    return ["127.0.0.1", "127.0.0.1", user, scrambled(password), "600123",
            "1", "1", "1",  # one minute; quiet hours from 1 to 1: never quiet
            "1", "1",  # Eurotel, AutoStart
            "1", "Pipster", "1", "Neprectene:", "1", "Nove od:",
            "1", "1", "1", "1", "0", "1", "1", "20"]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def status(pid):
    values = {}
    with open("/proc/%d/status" % pid) as lines:
        for line in lines:
            name, _, value = line.partition(":")
            values[name] = value.split()[0] if value.split() else ""
    return values


def main():
    program, user, password, idle = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    folder = tempfile.mkdtemp(prefix="pipster-idle.")
    try:
        with open(os.path.join(folder, "data.dat"), "wb") as data:
            data.write("".join(line + "\r\n" for line in settings_lines(user, password)).encode("cp1250"))
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        process = subprocess.Popen([program], cwd=folder, env=environment,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            started = time.monotonic()
            # Settled: no CPU used for a whole second, at most 50 s after launch.
            last, still = cpu_seconds(process.pid), 0
            while still < 10 and time.monotonic() - started < 50:
                time.sleep(0.1)
                now = cpu_seconds(process.pid)
                still = still + 1 if now == last else 0
                last = now
            settled = time.monotonic() - started
            memory = status(process.pid)
            cpu_before = cpu_seconds(process.pid)
            switches_before = int(memory["voluntary_ctxt_switches"]) + int(memory["nonvoluntary_ctxt_switches"])
            time.sleep(idle)
            after = status(process.pid)
            cpu_after = cpu_seconds(process.pid)
            switches_after = int(after["voluntary_ctxt_switches"]) + int(after["nonvoluntary_ctxt_switches"])
            print(json.dumps({
                "settled_s": round(settled, 2),
                "startup_cpu_s": cpu_before,
                "rss_kb": int(memory["VmRSS"]),
                "hwm_kb": int(memory["VmHWM"]),
                "idle_s": idle,
                "idle_cpu_s": round(cpu_after - cpu_before, 3),
                "idle_context_switches": switches_after - switches_before,
                "running": process.poll() is None,
            }))
        finally:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
