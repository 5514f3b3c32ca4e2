#!/usr/bin/python3
"""Start-up to the first painted window, as whole-process timings and peak memory.

    scripts/with-session /usr/bin/python3 bench/startup_bench.py BUILD_DIR [RUNS]

Starts a virtual display with a black root. Each run starts one program, waits until the
window with the expected title is mapped and its pixels are no longer the black root (the
program's first paint reached the screen), notes the elapsed time, the processor time the
process used (all its threads; a steadier figure on a busy machine), its peak resident memory
(VmHWM) and its resident memory then (VmRSS), and ends it. Scenarios, interleaved run by run:
  bare    a bare Qt window of the same size (bench/bare_window)
  login   quorvel-desktop with no stored key, to the login dialog
  main    quorvel-desktop with a stored key, to the main window
  main-1k the same with 1,000 stored conversations of 40 messages each
  main-5k the same with 5,000 of them
  stock   the main window's shape from stock Qt widgets alone (bench/stock_window)
  stock+text  the same showing main-1k's first conversation in a QTextBrowser
Prints the medians and the ratios against the bare window of the same run; the stock rows
show what any Qt Widgets window of this shape and content costs against the same floor.
"""
import json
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


def memory_kib(pid):
    """The process's peak and current resident memory (VmHWM, VmRSS)."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                values[key] = int(rest.split()[0])
    return values.get("VmHWM", 0), values.get("VmRSS", 0)


def cpu_seconds(pid):
    """User and system time of all the process's threads so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def settle(pid, started, quiet=0.2, limit=5.0):
    """When the process last used processor time (seconds since start) and its resident memory
    once it has used none for `quiet` seconds."""
    last_cpu = cpu_seconds(pid)
    last_change = time.perf_counter()
    while time.perf_counter() - last_change < quiet and time.perf_counter() - started < limit:
        time.sleep(0.005)
        cpu = cpu_seconds(pid)
        if cpu != last_cpu:
            last_cpu, last_change = cpu, time.perf_counter()
    return last_change - started, memory_kib(pid)[1]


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
                at_paint = (elapsed, *memory_kib(program.pid), cpu_seconds(program.pid))
                return at_paint + settle(program.pid, started)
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


STAMP = "2025-10-22T10:00:00.000000000Z"


def conversation_messages(n, messages):
    answer = ("Here is an answer with **bold** words, a list:\n\n- one item\n- another item\n\n"
              "and a short paragraph after it. ") * 2
    return [{"id": f"00000000-0000-4000-8000-{n:06d}{i:06d}",
             "role": "user" if i % 2 == 0 else "assistant",
             "content": f"Question {i} of conversation {n}?" if i % 2 == 0 else answer,
             "timestamp": STAMP} for i in range(messages)]


def write_markdown(path, messages=40):
    """Conversation 1 of write_conversations as one Markdown text, for the stock window."""
    with open(path, "w") as f:
        f.write("\n\n".join(m["content"] for m in conversation_messages(1, messages)))


def write_conversations(home, count=1000, messages=40):
    folder = os.path.join(home, ".quorvel-desktop")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    for n in range(1, count + 1):
        msgs = conversation_messages(n, messages)
        conversation = {"id": f"00000000-0000-4000-9000-{n:012d}", "title": f"Conversation {n}",
                        "messages": msgs, "created_at": STAMP, "updated_at": STAMP,
                        "file_number": n}
        with open(os.path.join(folder, f"{n:04d}-conversation-{n}.json"), "w") as f:
            json.dump(conversation, f)


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    xvfb, name = start_display()
    home = tempfile.mkdtemp(prefix="quorvel-bench-home-")
    big_home = tempfile.mkdtemp(prefix="quorvel-bench-home-1k-")
    write_conversations(big_home)
    huge_home = tempfile.mkdtemp(prefix="quorvel-bench-home-5k-")
    write_conversations(huge_home, count=5000)
    markdown = os.path.join(home, "conversation-1.md")
    write_markdown(markdown)
    folder = os.path.join(big_home, ".quorvel-desktop")
    files_kib = sum(os.path.getsize(os.path.join(folder, name))
                    for name in os.listdir(folder)) / 1024
    try:
        disp = display.Display(name)
        env = dict(os.environ, DISPLAY=name, HOME=home)
        env.pop("QT_QPA_PLATFORM", None)
        big_env = dict(env, HOME=big_home)
        huge_env = dict(env, HOME=huge_home)
        program = os.path.join(build, "quorvel-desktop")
        stock = os.path.join(build, "bench", "stock_window")
        scenarios = [
            ("bare", [os.path.join(build, "bench", "bare_window")], "Bare Window", None, env),
            ("login", [program], "Connect to Quorvel AI", False, env),
            ("main", [program], "Quorvel Desktop", True, env),
            ("main-1k", [program], "Quorvel Desktop", True, big_env),
            ("main-5k", [program], "Quorvel Desktop", True, huge_env),
            ("stock", [stock], "Stock Window", None, env),
            ("stock+text", [stock, markdown], "Stock Window", None, env),
        ]
        results = {s[0]: [] for s in scenarios}
        for _ in range(runs):
            for label, command, title, key, scenario_env in scenarios:
                if key is not None:
                    set_key(key)
                results[label].append(one_run(disp, scenario_env, command, title))
        set_key(False)
        def median(label, field):
            return statistics.median(run[field] for run in results[label])

        bare_time, bare_peak, bare_rss, bare_cpu, bare_idle, bare_settled = (
            median("bare", i) for i in range(6))
        print(f"start-up to the first painted window, medians of {runs} runs (Xvfb {name})")
        print(f"main-1k files: {files_kib / 1024:.1f} MiB; aim: time <= 1.5 x bare, "
              f"resident <= bare + {1.5 * files_kib / 1024:.1f} MiB")
        print(f"{'scenario':<10} {'time ms':>9} {'x bare':>7} {'cpu ms':>7} {'x bare':>7} "
              f"{'peak MiB':>9} {'+ MiB':>7} {'rss MiB':>8} {'+ MiB':>7} "
              f"{'idle ms':>8} {'settled MiB':>12} {'+ MiB':>7}")
        for label, *_ in scenarios:
            t, peak, rss, cpu, idle, settled = (median(label, i) for i in range(6))
            print(f"{label:<10} {t * 1000:9.1f} {t / bare_time:7.2f} {cpu * 1000:7.0f} "
                  f"{cpu / bare_cpu:7.2f} {peak / 1024:9.1f} {(peak - bare_peak) / 1024:7.1f} "
                  f"{rss / 1024:8.1f} {(rss - bare_rss) / 1024:7.1f} {idle * 1000:8.0f} "
                  f"{settled / 1024:12.1f} {(settled - bare_settled) / 1024:7.1f}")
        print(f"main-1k against stock+text: time {median('main-1k', 0) / median('stock+text', 0):.2f} x, "
              f"processor {median('main-1k', 3) / median('stock+text', 3):.2f} x")
        print(f"main-5k against stock+text: time {median('main-5k', 0) / median('stock+text', 0):.2f} x, "
              f"processor {median('main-5k', 3) / median('stock+text', 3):.2f} x")
        print(f"growth per 1,000 conversations (main-1k to main-5k): "
              f"{(median('main-5k', 0) - median('main-1k', 0)) / 4 * 1000:.1f} ms, "
              f"{(median('main-5k', 3) - median('main-1k', 3)) / 4 * 1000:.0f} ms of processor")
    finally:
        xvfb.terminate()
        xvfb.wait()
        subprocess.run(["rm", "-rf", home, big_home, huge_home])


if __name__ == "__main__":
    main()
