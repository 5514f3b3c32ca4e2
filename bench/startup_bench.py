#!/usr/bin/python3
"""Start-up to the first painted window, as whole-process timings and peak memory.

    scripts/with-session /usr/bin/python3 bench/startup_bench.py BUILD_DIR [RUNS]

Starts a virtual display with a black root. Each run starts one program, waits until the
window with the expected title is mapped and its pixels are no longer the black root (the
program's first paint reached the screen), notes the elapsed time and the process's peak
resident memory (VmHWM), and ends it. Scenarios, interleaved run by run:
  bare    a bare Qt window of the same size (bench/bare_window)
  login   quorvel-desktop with no stored key, to the login dialog
  main    quorvel-desktop with a stored key, to the main window
Prints the medians and the ratios against the bare window of the same run.
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display

ROOT_BLACK = 0


def start_display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x1000x24",
                             "-nolisten", "tcp", "-br"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def mapped_window(disp, title):
    root = disp.screen().root
    for win in root.query_tree().children:
        try:
            if win.get_attributes().map_state != X.IsViewable:
                continue
            name = win.get_full_property(disp.intern_atom("_NET_WM_NAME"), 0)
            text = name.value.decode() if name else win.get_wm_name()
            if text == title:
                return win
        except Exception:
            continue
    return None


def painted(win):
    geometry = win.get_geometry()
    # Probe the middle of the window: a painted Qt window is not the black root there.
    image = win.get_image(geometry.width // 2, geometry.height // 2, 1, 1, X.ZPixmap, 0xFFFFFFFF)
    return any(image.data[:3])


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def one_run(disp, env, command, title):
    started = time.perf_counter()
    program = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    try:
        deadline = started + 20
        win = None
        while time.perf_counter() < deadline:
            if win is None:
                win = mapped_window(disp, title)
            if win is not None and painted(win):
                elapsed = time.perf_counter() - started
                return elapsed, peak_memory_kib(program.pid)
            time.sleep(0.001)
        raise SystemExit(f"no painted window {title!r} from {command[0]}")
    finally:
        program.send_signal(signal.SIGKILL)
        program.wait()


def set_key(stored):
    attrs = ["service", "quorvel-desktop", "account", "api_key"]
    if stored:
        subprocess.run(["secret-tool", "store", "--label=Quorvel Desktop"] + attrs,
                       input=b"qv-benchmark-key", check=True)
    else:
        subprocess.run(["secret-tool", "clear"] + attrs, check=False)


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    xvfb, name = start_display()
    home = tempfile.mkdtemp(prefix="quorvel-bench-home-")
    try:
        disp = display.Display(name)
        env = dict(os.environ, DISPLAY=name, HOME=home)
        env.pop("QT_QPA_PLATFORM", None)
        program = os.path.join(build, "quorvel-desktop")
        scenarios = [
            ("bare", [os.path.join(build, "bench", "bare_window")], "Bare Window", None),
            ("login", [program], "Connect to Quorvel AI", False),
            ("main", [program], "Quorvel Desktop", True),
        ]
        results = {s[0]: [] for s in scenarios}
        for _ in range(runs):
            for label, command, title, key in scenarios:
                if key is not None:
                    set_key(key)
                results[label].append(one_run(disp, env, command, title))
        set_key(False)
        bare_time = statistics.median(t for t, _ in results["bare"])
        bare_mem = statistics.median(m for _, m in results["bare"])
        print(f"start-up to the first painted window, medians of {runs} runs (Xvfb {name})")
        print(f"{'scenario':<8} {'time ms':>9} {'x bare':>7} {'peak MiB':>9} {'+ MiB':>7}")
        for label, _, _, _ in scenarios:
            t = statistics.median(x for x, _ in results[label])
            m = statistics.median(x for _, x in results[label])
            print(f"{label:<8} {t * 1000:9.1f} {t / bare_time:7.2f} {m / 1024:9.1f} "
                  f"{(m - bare_mem) / 1024:7.1f}")
    finally:
        xvfb.terminate()
        xvfb.wait()
        subprocess.run(["rm", "-rf", home])


if __name__ == "__main__":
    main()
