"""Shared by the benchmark scripts: timing and the growth table."""
import time


def best_of(run, repeat=3):
    """The best wall time of `repeat` runs of run(), which builds its own input and returns the callable to time."""
    best = float("inf")
    for _ in range(repeat):
        timed = run()
        start = time.perf_counter()
        timed()
        best = min(best, time.perf_counter() - start)
    return best


def report(title, sizes, times, goal=12, unit="ms"):
    """Prints the times (in ms, or in us) and the growth ratio time(10n)/time(n) for each step."""
    print(title)
    scale = {"ms": 1e3, "us": 1e6}[unit]
    for i, (n, t) in enumerate(zip(sizes, times)):
        ratio = f"{t / times[i - 1]:6.1f}" if i else "     -"
        print(f"  n = {n:>7,}  {t * scale:10.2f} {unit}  ratio {ratio}")
    ratios = [b / a for a, b in zip(times, times[1:])]
    verdict = "ok" if all(r <= goal for r in ratios) else "ABOVE GOAL"
    print(f"  goal: ratio at most {goal}: {verdict}")
