"""The fetch benchmark's plot: it shows what the driver does, not the test service's execute time.

Run by ctest (Bench.fetch_vs_peer_plot); needs no server, no driver and, for the figures, no
matplotlib: the picture itself is drawn only where matplotlib is installed."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fetch_vs_peer  # noqa: E402

# A read whose execute phase (the service running the query) takes twelve times its fetch.
CELL = {"rows": 1000, "columns": 10, "execute_s": 6.0, "fetch_s": 0.5,
        "cpu_user_s": 0.004, "cpu_system_s": 0.001, "max_rss_kb": 20480}


def summarised(**changes):
    return fetch_vs_peer.summarise([dict(CELL, **changes)])


class PlotFigures(unittest.TestCase):
    def test_panels_hold_cpu_per_cell_fetch_phase_rows_and_peak_memory(self):
        results = {"quarlo": {"c-bound": summarised(), "c-getdata": {"error": "refused"}},
                   "peer": {"c-bound": summarised(fetch_s=0.25, cpu_user_s=0.009)}}
        values = fetch_vs_peer.panel_values(results, ["quarlo", "peer"])
        self.assertEqual([key for key, _ in fetch_vs_peer.PLOT_PANELS],
                         ["cpu_ns_per_cell", "fetch_rows_per_s", "max_rss_mb"])
        # 1000 rows in 0.5 s of fetch: 2 thousand rows/s, whatever the execute phase took.
        self.assertEqual(values["fetch_rows_per_s"]["quarlo"], [2.0, None, None])
        self.assertEqual(values["fetch_rows_per_s"]["peer"], [4.0, None, None])
        self.assertAlmostEqual(values["cpu_ns_per_cell"]["quarlo"][0], 500.0)
        self.assertAlmostEqual(values["cpu_ns_per_cell"]["peer"][0], 1000.0)
        self.assertEqual(values["max_rss_mb"]["quarlo"][:2], [20.0, None])

    def test_plot_only_draws_from_an_earlier_runs_figures(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            self.skipTest("matplotlib is not installed")
        with tempfile.TemporaryDirectory() as folder:
            figures = {"rows": 1000, "columns": 10,
                       "machine": {"nproc": 2, "cpu": "test", "load_average_1min": 0.0},
                       "peer": {"driver": "peer", "server": "server"},
                       "results": {"quarlo": {"c-bound": summarised()}}}
            source = os.path.join(folder, "results.json")
            with open(source, "w", encoding="utf-8") as f:
                json.dump(figures, f)
            subprocess.run([sys.executable, fetch_vs_peer.__file__, "--plot-only", source],
                           check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(folder, fetch_vs_peer.PLOT_FILE), "rb") as picture:
                self.assertEqual(picture.read(8), b"\x89PNG\r\n\x1a\n")


class Summary(unittest.TestCase):
    def test_times_come_from_the_median_read_and_cpu_from_the_median_of_all(self):
        # The read of median total time is the one with the most CPU: its CPU does not stand.
        runs = [dict(CELL, execute_s=5.0, cpu_user_s=0.002),
                dict(CELL, execute_s=6.0, cpu_user_s=0.009),
                dict(CELL, execute_s=7.0, cpu_user_s=0.003),
                {"error": "refused"}]
        cell = fetch_vs_peer.summarise(runs)
        self.assertAlmostEqual(cell["total_s"], 6.5)
        self.assertAlmostEqual(cell["cpu_ns_per_cell"], 400.0)
        self.assertEqual(cell["all_cpu_ns_per_cell"], [300.0, 1000.0, 400.0])


class BaselineColumn(unittest.TestCase):
    def test_each_read_is_set_against_the_same_read_of_the_baseline_build(self):
        base = fetch_vs_peer.baseline_of("quarlo")
        results = {base: {"c-bound": summarised(cpu_user_s=0.008, cpu_system_s=0.002)},
                   "quarlo": {"c-bound": summarised()},
                   "peer": {"c-bound": summarised()}}
        lines = fetch_vs_peer.table(results, [base, "quarlo", "peer"], "peer").splitlines()
        self.assertIn("CPU vs baseline", lines[0])
        by_driver = {line[31:76].strip(): line.split()[-1] for line in lines[1:]}
        # 500 ns a cell against the baseline's 1000; no baseline of its own elsewhere.
        self.assertEqual(by_driver["quarlo"], "0.50x")
        self.assertEqual(by_driver["peer"], "-")
        self.assertNotIn("CPU vs baseline",
                         fetch_vs_peer.table(results, ["quarlo", "peer"], "peer"))


if __name__ == "__main__":
    unittest.main()
