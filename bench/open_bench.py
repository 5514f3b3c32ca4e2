#!/usr/bin/python3
"""Opening long conversations, against a stock QTextBrowser showing the same text, and a long
session of live answers; each run in a fresh process (bench/open_probe), offscreen.

    bench/open_bench.py BUILD_DIR [RUNS]

Scenarios, interleaved run by run: the program's main window over one stored conversation of
2,000 and of 20,000 messages (the store benchmark's 1 KB messages), and the stock window with
the same texts set as Markdown into a QTextBrowser. Prints the medians and the ratios against
the stock window of the same run, with the aims beside them; then a session of 300 answers of
4 KB streamed through the turn's bridge, and a conversation with a 50 MiB answer and a 1 MiB
word (the UI thread's longest wait while it opens and scrolls).
"""
import json
import os
import statistics
import subprocess
import sys


def probe(build, scenario, count):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    out = subprocess.run([os.path.join(build, "bench", "open_probe"), scenario, str(count)],
                         env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    fields = ["first_paint_ms", "usable_ms", "settled_ms", "max_wait_ms", "scroll_max_wait_ms",
              "max_busy_ms", "scroll_max_busy_ms", "rss_mib", "peak_mib", "cpu_ms"]
    for count in (2000, 20000):
        results = {"ours": [], "stock": []}
        for _ in range(runs):
            for scenario in results:
                results[scenario].append(probe(build, scenario, count))
        med = {s: {f: statistics.median(r[f] for r in rs) for f in fields}
               for s, rs in results.items()}
        print(f"opening {count} messages, medians of {runs} runs (ms from start, MiB)")
        for s in results:
            print(f"  {s:6}" + ", ".join(f"{f} {med[s][f]:.1f}" for f in fields))
        ours, stock = med["ours"], med["stock"]
        print(f"ratios: first paint {ours['first_paint_ms'] / stock['first_paint_ms']:.2f} x "
              f"(aim <= 0.25), usable {ours['usable_ms'] / stock['usable_ms']:.2f} x (aim <= 1.0), "
              f"resident {ours['rss_mib'] / stock['rss_mib']:.2f} x (aim <= 1.0), "
              f"processor {ours['cpu_ms'] / stock['cpu_ms']:.2f} x")
        print(f"longest UI wait after the first paint: {ours['max_wait_ms']:.1f} ms "
              f"({ours['max_busy_ms']:.1f} ms of it the UI thread's own work), while scrolling to "
              f"the top in 10 steps: {ours['scroll_max_wait_ms']:.1f} ms "
              f"({ours['scroll_max_busy_ms']:.1f} ms); aim <= 16; the stock window idle after its "
              f"first paint: {stock['max_wait_ms']:.1f} ms; layouts made: "
              f"{statistics.median(r['layouts'] for r in results['ours']):.0f}")
    h = probe(build, "huge", 0)
    print(f"a 50 MiB answer and a 1 MiB word: first paint {h['first_paint_ms']:.1f} ms (the store "
          f"read included), usable {h['usable_ms']:.1f} ms, longest UI wait after the first paint "
          f"{h['max_wait_ms']:.1f} ms ({h['max_busy_ms']:.1f} ms busy), while scrolling to the "
          f"top {h['scroll_max_wait_ms']:.1f} ms ({h['scroll_max_busy_ms']:.1f} ms busy); aim <= 16; "
          f"resident {h['rss_mib']:.0f} MiB, layouts made {h['layouts']:.0f}")
    s = probe(build, "session", 300)
    print(f"session of {s['answers']} answers: {s['text_mib']:.2f} MiB of text added, resident "
          f"+{s['rss_growth_mib']:.2f} MiB = {s['growth_per_text']:.2f} x the text (aim <= 1.5); "
          f"processor per answer {s['cpu_first50_ms']:.2f} ms (first 50) and "
          f"{s['cpu_last50_ms']:.2f} ms (last 50): "
          f"{s['cpu_last50_ms'] / s['cpu_first50_ms']:.2f} x")


if __name__ == "__main__":
    main()
